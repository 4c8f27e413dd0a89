/*
 * Turns the text of a PKCS#10 request into an owned OpenSSL object: parse() picks between PEM and
 * base64 DER, and read() hands the result on only after its signature verifies.
 */
#include "testbed/tokenws/SigningRequest.h"

#include "testbed/tokenws/Base64Lines.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

X509_REQ* parse(const QByteArray& text) {
    if (text.contains("-----BEGIN")) {
        BIO* bio = BIO_new_mem_buf(text.constData(), int(text.size()));
        X509_REQ* request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        return request;
    }
    const std::optional<QByteArray> der = decodeBase64Lines(text);
    if (!der) {
        return nullptr;
    }
    const auto* cursor = reinterpret_cast<const unsigned char*>(der->constData());
    // d2i_X509_REQ moves cursor past the bytes it used, so afterwards cursor equals the end of der
    // only when nothing follows the request.
    X509_REQ* request = d2i_X509_REQ(nullptr, &cursor, long(der->size()));
    // Bytes after the request mean it is not the request the client meant to send.
    if (request != nullptr && cursor != reinterpret_cast<const unsigned char*>(der->constEnd())) {
        X509_REQ_free(request);
        return nullptr;
    }
    return request;
}

}  // namespace

std::optional<SigningRequest> SigningRequest::read(const QByteArray& text) {
    X509_REQ* request = parse(text);
    EVP_PKEY* key = request != nullptr ? X509_REQ_get0_pubkey(request) : nullptr;
    const bool verified = key != nullptr && X509_REQ_verify(request, key) == 1;
    // The connection's TLS reads the same thread's error queue.
    ERR_clear_error();
    if (!verified) {
        // X509_REQ_free accepts null, so this one path serves both text that did not parse and a
        // signature that did not verify.
        X509_REQ_free(request);
        return std::nullopt;
    }
    return SigningRequest(request);
}

const EVP_PKEY* SigningRequest::publicKey() const {
    return X509_REQ_get0_pubkey(request_.get());
}
