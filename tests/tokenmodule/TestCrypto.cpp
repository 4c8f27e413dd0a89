/*
 * Makes RSA keys and certificates with OpenSSL for the token tests and checks signatures against
 * them. keyNumber takes a number out of a key as bytes, and publicKeyFrom builds a public key back
 * from two such numbers. Certificates travel as DER from selfSignedCertificate to subjectOf and
 * writePem, which parse them again. OpenSSL objects are freed in the function that makes them,
 * except keys, which leave in the owning Key.
 */
#include "tests/tokenmodule/TestCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>

namespace tokenmoduletest {

Key makeRsaKey(int bits) {
    return Key(EVP_RSA_gen(static_cast<unsigned>(bits)));
}

Bytes keyNumber(const EVP_PKEY* key, const char* name) {
    // Starting from null makes OpenSSL allocate the number. A name the key does not have gives an
    // empty result.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) {
        return {};
    }
    // The bytes are big-endian without leading zeros: the exponent 65537 becomes 01 00 01.
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    BN_free(bn);
    return bytes;
}

Key publicKeyFrom(const Bytes& modulus, const Bytes& exponent) {
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e);
    // The builder only points to n and e until this call copies them, so they are freed after it.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(n);
    BN_free(e);
    return Key(key);
}

Bytes selfSignedCertificate(EVP_PKEY* key, const std::string& commonName) {
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 4242);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // Copies the subject, so the name must be complete by now.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    // The signature covers every field set above, so signing comes last.
    X509_sign(cert, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    Bytes bytes(der, der + size);
    OPENSSL_free(der);
    X509_free(cert);
    return bytes;
}

Bytes subjectOf(const Bytes& certificate) {
    const unsigned char* p = certificate.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    unsigned char* der = nullptr;
    const int size = i2d_X509_NAME(X509_get_subject_name(cert), &der);
    Bytes bytes(der, der + size);
    OPENSSL_free(der);
    X509_free(cert);
    return bytes;
}

// With a digest, the data is hashed here and the signature must hold that hash in its DigestInfo.
// With a null digest, the signature must hold the data itself, as a raw PKCS#1 signature does.
bool verifySignature(EVP_PKEY* key, const EVP_MD* digest, const Bytes& data,
                     const Bytes& signature) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok =
        EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    Bytes input = data;
    if (ok && digest != nullptr) {
        unsigned char hash[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(data.data(), data.size(), hash, &size, digest, nullptr);
        input.assign(hash, hash + size);
        ok = EVP_PKEY_CTX_set_signature_md(ctx, digest) == 1;
    }
    // OpenSSL returns 0 or a negative number on failure, hence the comparison with 1.
    ok = ok &&
         EVP_PKEY_verify(ctx, signature.data(), signature.size(), input.data(), input.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

void writePem(const std::filesystem::path& file, EVP_PKEY* key, const Bytes& certificate) {
    FILE* out = std::fopen(file.c_str(), "w");
    if (key != nullptr) {
        PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    if (!certificate.empty()) {
        const unsigned char* p = certificate.data();
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
        PEM_write_X509(out, cert);
        X509_free(cert);
    }
    std::fclose(out);
}

}  // namespace tokenmoduletest
