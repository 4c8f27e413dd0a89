// Answers of OCSP responders, as read off the network: parsed and checked against an issuer that
// signed none of them, so every answer must end as no usable answer without a crash.
#include "token/Ocsp.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

X509* makeIssuer() {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* issuer = X509_new();
    X509_NAME* name = X509_get_subject_name(issuer);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Fuzz CA"), -1, -1, 0);
    X509_set_issuer_name(issuer, name);
    ASN1_INTEGER_set(X509_get_serialNumber(issuer), 1);
    X509_gmtime_adj(X509_getm_notBefore(issuer), 0);
    X509_gmtime_adj(X509_getm_notAfter(issuer), 3600);
    X509_set_pubkey(issuer, key);
    X509_sign(issuer, key, EVP_sha256());
    EVP_PKEY_free(key);
    return issuer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static X509* const issuer = makeIssuer();
    static OCSP_CERTID* const id = OCSP_cert_to_id(EVP_sha1(), issuer, issuer);
    const unsigned char* cursor = data;
    OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(size));
    if (response != nullptr) {
        if (readCertificateStatus(response, id, issuer) != CertificateStatus::NoAnswer) {
            std::abort();
        }
        OCSP_RESPONSE_free(response);
    }
    return 0;
}
