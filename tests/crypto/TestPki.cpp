#include "TestPki.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace TestPki {

EvpPkeyPtr makeRsaKey(int bits) {
    return EvpPkeyPtr(EVP_RSA_gen(unsigned(bits)));
}

EvpPkeyPtr makeEcKey() {
    return EvpPkeyPtr(EVP_EC_gen("P-256"));
}

X509Ptr makeCertificate(EVP_PKEY* key, const X509_NAME* subject, const X509_NAME* directoryName) {
    X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    if (subject) {
        X509_set_subject_name(certificate.get(), subject);
        X509_set_issuer_name(certificate.get(), subject);
    }
    if (directoryName) {
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        GENERAL_NAME* name = GENERAL_NAME_new();
        name->type = GEN_DIRNAME;
        name->d.directoryName = X509_NAME_dup(directoryName);
        sk_GENERAL_NAME_push(names, name);
        X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
        GENERAL_NAMES_free(names);
    }
    X509_set_pubkey(certificate.get(), key);
    X509_sign(certificate.get(), key, EVP_sha256());
    return certificate;
}

QByteArray derOf(const X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

QByteArray pemOf(const X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, length);
}

QByteArray derOf(const X509_NAME* name) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

QByteArray makePkcs12(EVP_PKEY* key, X509* certificate, const char* password) {
    Pkcs12Ptr pkcs12(PKCS12_create(password, "client", key, certificate, nullptr, 0, 0, 0, 0, 0));
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(pkcs12.get(), &der);
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

EVP_PKEY* sharedRsaKey() {
    static const EvpPkeyPtr key = makeRsaKey(2048);
    return key.get();
}

}  // namespace TestPki
