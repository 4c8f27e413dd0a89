#pragma once

#include "testbed/token-module/store/Bytes.h"

#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <memory>

namespace simtoken {

// One signing operation of a session: RSA PKCS#1 v1.5 over raw data (CKM_RSA_PKCS) or over a
// SHA-1 or SHA-256 digest of the data, in one part or several.
class SignOperation {
public:
    // CKR_MECHANISM_INVALID for a mechanism the module does not sign with.
    static CK_RV start(CK_MECHANISM_TYPE mechanism, EVP_PKEY* key,
                       std::unique_ptr<SignOperation>& operation);
    ~SignOperation();
    SignOperation(const SignOperation&) = delete;
    SignOperation& operator=(const SignOperation&) = delete;

    std::size_t signatureSize() const;
    CK_RV update(const unsigned char* data, std::size_t size);
    // CKR_DATA_LEN_RANGE when raw data does not fit the key's padding.
    CK_RV finish(Bytes& signature);

private:
    SignOperation(EVP_PKEY* key, const EVP_MD* digest);

    EVP_PKEY* key_;
    const EVP_MD* digest_;
    EVP_MD_CTX* digestContext_ = nullptr;
    Bytes raw_;
};

}  // namespace simtoken
