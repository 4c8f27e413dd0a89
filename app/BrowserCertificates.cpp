/*
 * Judges a server's certificate chain with OpenSSL. The first DER entry is parsed as the
 * certificate under test, the others go in as helpers for building a path, and a single
 * verification call settles signatures, dates, purpose and host together against the shared store
 * for the CA file. Empty input, an entry that does not parse and a failed allocation all end in
 * false, so only a completed verification accepts.
 */
#include "app/BrowserCertificates.h"

#include "service/TrustStore.h"

#include <QFile>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ChainFree {
    void operator()(STACK_OF(X509) * chain) const { sk_X509_pop_free(chain, X509_free); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

// d2i_X509 moves the pointer past what it read, so a pointer short of the buffer's end means bytes
// were left over. The result is null in both failing cases.
std::unique_ptr<X509, CertificateFree> fromDer(const QByteArray& der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    X509* certificate = d2i_X509(nullptr, &bytes, der.size());
    // Trailing bytes after the certificate are not a certificate either.
    if (certificate != nullptr &&
        bytes != reinterpret_cast<const unsigned char*>(der.constData()) + der.size()) {
        X509_free(certificate);
        return nullptr;
    }
    return std::unique_ptr<X509, CertificateFree>(certificate);
}

}  // namespace

namespace BrowserCertificates {

bool deploymentTrusts(const QList<QByteArray>& chain, const QString& host, const QString& caFile) {
    if (chain.isEmpty() || host.isEmpty() || caFile.isEmpty()) {
        return false;
    }
    const TrustStore::Store store = TrustStore::shared(QFile::encodeName(caFile).toStdString());
    if (!store) {
        return false;
    }
    const auto leaf = fromDer(chain.front());
    std::unique_ptr<STACK_OF(X509), ChainFree> intermediates(sk_X509_new_null());
    if (!leaf || !intermediates) {
        return false;
    }
    // The chain's other certificates are passed as untrusted, so none becomes an anchor by being
    // sent. One that does not parse rejects the whole chain.
    for (qsizetype i = 1; i < chain.size(); ++i) {
        auto certificate = fromDer(chain[i]);
        if (!certificate || sk_X509_push(intermediates.get(), certificate.get()) == 0) {
            return false;
        }
        certificate.release();  // the stack owns it now
    }
    // The context only borrows the store, leaf and stack. Declared after them, it is freed before
    // them.
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1) {
        return false;
    }
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    // An address that does not read as an IP address is a host name.
    const bool named = X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData()) == 1 ||
                       X509_VERIFY_PARAM_set1_host(parameters, name.constData(),
                                                   static_cast<size_t>(name.size())) == 1;
    return named && X509_verify_cert(context.get()) == 1;
}

}  // namespace BrowserCertificates
