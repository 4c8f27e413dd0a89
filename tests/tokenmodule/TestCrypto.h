#pragma once

#include "tests/tokenmodule/ModuleFixture.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace tokenmoduletest {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

Key makeRsaKey(int bits);
// An RSA number of the key (OpenSSL parameter name) as PKCS#11 holds it.
Bytes keyNumber(const EVP_PKEY* key, const char* name);
Key publicKeyFrom(const Bytes& modulus, const Bytes& exponent);
// A self-signed certificate for the key, DER.
Bytes selfSignedCertificate(EVP_PKEY* key, const std::string& commonName);
// The DER subject name of a DER certificate.
Bytes subjectOf(const Bytes& certificate);
bool verifySignature(EVP_PKEY* key, const EVP_MD* digest, const Bytes& data,
                     const Bytes& signature);
void writePem(const std::filesystem::path& file, EVP_PKEY* key, const Bytes& certificate);

}  // namespace tokenmoduletest
