/*
 * Moves RSA keys between OpenSSL and the unsigned big-endian byte strings kept in PKCS#11
 * attributes, and reads the name and serial number fields of certificates. generateRsaKey and
 * rsaComponentsOf cover the way out of OpenSSL; rsaPrivateKeyOf covers the way in, and rsaKeyWorks
 * tests a key by using it. OpenSSL objects are held by unique_ptr with the matching free function,
 * so early returns release them. Failures come back as null, false or empty bytes, without a
 * reason.
 */
#include "testbed/token-module/store/KeyMaterial.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace simtoken {

namespace {

struct BnDeleter {
    // BN_clear_free wipes the number before releasing it, since it may be part of a private key.
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// An absent parameter, such as the private exponent of a public key, gives empty bytes. BN_bn2bin
// writes no leading zeros, so 65537 comes out as the three bytes 01 00 01.
Bytes bnBytes(const EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) {
        return {};
    }
    // EVP_PKEY_get_bn_param allocated the number because raw was null, so it has to be freed on
    // this side.
    Bn bn(raw);
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(bn.get())));
    BN_bn2bin(bn.get(), bytes.data());
    return bytes;
}

Bn bnOf(const Bytes* value) {
    if (value == nullptr || value->empty()) {
        return nullptr;
    }
    return Bn(BN_bin2bn(value->data(), static_cast<int>(value->size()), nullptr));
}

template <typename T, void (*Free)(T*)>
struct OsslDeleter {
    void operator()(T* p) const { Free(p); }
};

}  // namespace

bool rsaComponentsOf(const EVP_PKEY* key, RsaComponents& components) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        return false;
    }
    components.modulus = bnBytes(key, OSSL_PKEY_PARAM_RSA_N);
    components.publicExponent = bnBytes(key, OSSL_PKEY_PARAM_RSA_E);
    components.privateExponent = bnBytes(key, OSSL_PKEY_PARAM_RSA_D);
    components.prime1 = bnBytes(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    components.prime2 = bnBytes(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    components.exponent1 = bnBytes(key, OSSL_PKEY_PARAM_RSA_EXPONENT1);
    components.exponent2 = bnBytes(key, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    components.coefficient = bnBytes(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    return !components.modulus.empty() && !components.publicExponent.empty();
}

EvpKey generateRsaKey(unsigned bits, const Bytes& publicExponent) {
    std::unique_ptr<EVP_PKEY_CTX, OsslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1) {
        return nullptr;
    }
    // With no exponent given, OpenSSL uses its default, 65537. The set1 call copies the number, so
    // exponent may be freed at the end of this block.
    if (!publicExponent.empty()) {
        Bn exponent = bnOf(&publicExponent);
        if (!exponent || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1) {
            return nullptr;
        }
    }
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &key) != 1) {
        return nullptr;
    }
    return EvpKey(key);
}

EvpKey rsaPrivateKeyOf(const ObjectRecord& object) {
    const Bn n = bnOf(object.find(CKA_MODULUS));
    const Bn e = bnOf(object.find(CKA_PUBLIC_EXPONENT));
    const Bn d = bnOf(object.find(CKA_PRIVATE_EXPONENT));
    if (!n || !e || !d) {
        return nullptr;
    }
    const Bn p = bnOf(object.find(CKA_PRIME_1));
    const Bn q = bnOf(object.find(CKA_PRIME_2));
    const Bn dp = bnOf(object.find(CKA_EXPONENT_1));
    const Bn dq = bnOf(object.find(CKA_EXPONENT_2));
    const Bn qinv = bnOf(object.find(CKA_COEFFICIENT));
    const bool crt = p && q && dp && dq && qinv;

    std::unique_ptr<OSSL_PARAM_BLD, OsslDeleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>> builder(
        OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, d.get())) {
        return nullptr;
    }
    if (crt &&
        (!OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
         !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
         !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
         !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
         !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()))) {
        return nullptr;
    }
    // The builder keeps pointers to the pushed numbers, so the Bn objects above must stay alive
    // until this call has copied them.
    std::unique_ptr<OSSL_PARAM, OsslDeleter<OSSL_PARAM, OSSL_PARAM_free>> params(
        OSSL_PARAM_BLD_to_param(builder.get()));
    std::unique_ptr<EVP_PKEY_CTX, OsslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return nullptr;
    }
    return EvpKey(key);
}

// Signs a fixed 20-byte probe with the private half and verifies it with the public half. No
// digest is set on the context, so the PKCS#1 padding is applied to the probe bytes as they are.
bool rsaKeyWorks(EVP_PKEY* key) {
    static constexpr unsigned char kProbe[20] = {'n', 'o', 'r', 'v', 'a', 'n', 'e'};
    std::unique_ptr<EVP_PKEY_CTX, OsslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    Bytes signature(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
    // EVP_PKEY_sign takes size as the capacity of the buffer and sets it to the length written,
    // which the verify call then uses.
    std::size_t size = signature.size();
    return ctx && EVP_PKEY_sign_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_sign(ctx.get(), signature.data(), &size, kProbe, sizeof kProbe) == 1 &&
           EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_verify(ctx.get(), signature.data(), size, kProbe, sizeof kProbe) == 1;
}

unsigned bitLength(const Bytes& number) {
    std::size_t i = 0;
    while (i < number.size() && number[i] == 0) {
        ++i;
    }
    if (i == number.size()) {
        return 0;
    }
    // The bytes below the top one count 8 bits each, and the loop adds the width of the top byte:
    // 00 01 00 01 skips one zero, gives 2 * 8 = 16, then 1 more, so 17.
    unsigned bits = static_cast<unsigned>((number.size() - i - 1) * 8);
    for (unsigned char top = number[i]; top != 0; top >>= 1) {
        ++bits;
    }
    return bits;
}

bool certificateFieldsOf(const Bytes& der, CertificateFields& fields) {
    const unsigned char* p = der.data();
    std::unique_ptr<X509, OsslDeleter<X509, X509_free>> cert(
        d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // d2i_X509 moves p past what it parsed, so the second test refuses extra bytes after the
    // certificate.
    if (!cert || p != der.data() + der.size()) {
        return false;
    }
    const auto encode = [](auto* item, auto encoder) {
        // A null out pointer makes the i2d function allocate the buffer, which therefore has to go
        // back through OPENSSL_free after the copy.
        unsigned char* out = nullptr;
        const int size = encoder(item, &out);
        Bytes bytes;
        if (size > 0) {
            bytes.assign(out, out + size);
        }
        OPENSSL_free(out);
        return bytes;
    };
    fields.subject = encode(X509_get_subject_name(cert.get()), i2d_X509_NAME);
    fields.issuer = encode(X509_get_issuer_name(cert.get()), i2d_X509_NAME);
    fields.serialNumber = encode(X509_get0_serialNumber(cert.get()), i2d_ASN1_INTEGER);
    return !fields.subject.empty() && !fields.issuer.empty() && !fields.serialNumber.empty();
}

}  // namespace simtoken
