#pragma once

#include "testbed/token-module/store/ObjectRecord.h"

#include <openssl/evp.h>

#include <memory>

namespace simtoken {

struct EvpKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyDeleter>;

// An RSA key's numbers as PKCS#11 attributes hold them: unsigned, most significant byte first.
// The private ones are empty for a public key.
struct RsaComponents {
    Bytes modulus;
    Bytes publicExponent;
    Bytes privateExponent;
    Bytes prime1;
    Bytes prime2;
    Bytes exponent1;
    Bytes exponent2;
    Bytes coefficient;
};

bool rsaComponentsOf(const EVP_PKEY* key, RsaComponents& components);
// Nothing when OpenSSL cannot make the key.
EvpKey generateRsaKey(unsigned bits, const Bytes& publicExponent);
// The private key of an RSA private key object (modulus, both exponents, and the CRT values
// when the object has them all); nothing when they do not make a usable key.
EvpKey rsaPrivateKeyOf(const ObjectRecord& object);
// Whether a private key signs what its public half verifies; numbers that only look like a key
// fail here.
bool rsaKeyWorks(EVP_PKEY* key);
// Number of significant bits of a big-endian unsigned number.
unsigned bitLength(const Bytes& number);

// The DER fields of an X.509 certificate that PKCS#11 keeps beside its value.
struct CertificateFields {
    Bytes subject;
    Bytes issuer;
    Bytes serialNumber;  // the DER INTEGER, tag included
};
bool certificateFieldsOf(const Bytes& der, CertificateFields& fields);

}  // namespace simtoken
