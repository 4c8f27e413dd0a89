/*
 * Carries one RSA signature from start through update to finish. A null digest_ marks raw signing,
 * where update gathers the data itself; otherwise update feeds a running digest and finish signs
 * its value.
 */
#include "testbed/token-module/module/SignOperation.h"

#include <openssl/rsa.h>

namespace simtoken {

namespace {

// PKCS#1 v1.5 padding takes at least 11 bytes of the modulus.
constexpr std::size_t kPaddingOverhead = 11;

}  // namespace

CK_RV SignOperation::start(CK_MECHANISM_TYPE mechanism, EVP_PKEY* key,
                           std::unique_ptr<SignOperation>& operation) {
    const EVP_MD* digest = nullptr;
    switch (mechanism) {
        case CKM_RSA_PKCS:
            break;
        case CKM_SHA1_RSA_PKCS:
            digest = EVP_sha1();
            break;
        case CKM_SHA256_RSA_PKCS:
            digest = EVP_sha256();
            break;
        default:
            return CKR_MECHANISM_INVALID;
    }
    // From here the operation owns its key reference and digest context, so a failed return below
    // frees both and leaves the caller's pointer as it was.
    std::unique_ptr<SignOperation> started(new SignOperation(key, digest));
    if (digest != nullptr) {
        started->digestContext_ = EVP_MD_CTX_new();
        if (started->digestContext_ == nullptr ||
            EVP_DigestInit_ex(started->digestContext_, digest, nullptr) != 1) {
            return CKR_HOST_MEMORY;
        }
    }
    operation = std::move(started);
    return CKR_OK;
}

SignOperation::SignOperation(EVP_PKEY* key, const EVP_MD* digest) : key_(key), digest_(digest) {
    // Takes its own reference, so the key outlives the caller's release of it; the destructor
    // gives it back.
    EVP_PKEY_up_ref(key_);
}

SignOperation::~SignOperation() {
    EVP_MD_CTX_free(digestContext_);
    EVP_PKEY_free(key_);
}

std::size_t SignOperation::signatureSize() const {
    return static_cast<std::size_t>(EVP_PKEY_get_size(key_));
}

CK_RV SignOperation::update(const unsigned char* data, std::size_t size) {
    if (digest_ == nullptr) {
        // The limit covers all parts together. A 2048-bit key has a 256-byte modulus and takes 245
        // bytes, so 200 bytes followed by 46 are refused, with the first 200 kept.
        if (raw_.size() + size > signatureSize() - kPaddingOverhead) {
            return CKR_DATA_LEN_RANGE;
        }
        raw_.insert(raw_.end(), data, data + size);
        return CKR_OK;
    }
    return EVP_DigestUpdate(digestContext_, data, size) == 1 ? CKR_OK : CKR_FUNCTION_FAILED;
}

CK_RV SignOperation::finish(Bytes& signature) {
    Bytes input = raw_;
    if (digest_ != nullptr) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestSize = 0;
        if (EVP_DigestFinal_ex(digestContext_, digest, &digestSize) != 1) {
            return CKR_FUNCTION_FAILED;
        }
        input.assign(digest, digest + digestSize);
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr);
    std::size_t size = signatureSize();
    signature.assign(size, 0);
    const bool signedOk =
        ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        (digest_ == nullptr || EVP_PKEY_CTX_set_signature_md(ctx, digest_) == 1) &&
        EVP_PKEY_sign(ctx, signature.data(), &size, input.data(), input.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!signedOk) {
        return CKR_FUNCTION_FAILED;
    }
    // EVP_PKEY_sign has set size to the number of bytes it wrote.
    signature.resize(size);
    return CKR_OK;
}

}  // namespace simtoken
