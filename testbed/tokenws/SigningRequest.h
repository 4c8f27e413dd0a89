#pragma once

#include <QByteArray>

#include <openssl/x509.h>

#include <memory>
#include <optional>

// A PKCS#10 request as sendCsr carries it: base64 DER, with or without line breaks, or PEM.
class SigningRequest {
public:
    // Nothing when the text is not one whole request, or when its signature does not verify with
    // the public key it carries.
    static std::optional<SigningRequest> read(const QByteArray& text);

    const EVP_PKEY* publicKey() const;

private:
    struct Free {
        void operator()(X509_REQ* request) const { X509_REQ_free(request); }
    };
    explicit SigningRequest(X509_REQ* request) : request_(request) {}

    std::unique_ptr<X509_REQ, Free> request_;
};
