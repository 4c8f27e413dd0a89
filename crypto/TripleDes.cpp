/*
 * Encrypts and decrypts byte strings with a cipher that takes whole blocks only. encrypt pads
 * first and wipes its padded copy afterwards; decrypt checks the sizes, runs the cipher and then
 * strips the padding. Both go through runCipher, which relies on their checks of key and block
 * size and turns an OpenSSL failure into an empty optional with the error queue cleared.
 */
#include "crypto/TripleDes.h"

#include "crypto/OpenSslHandles.h"
#include "platform/Secret.h"

#include <openssl/err.h>

namespace TripleDes {

namespace {

// Runs the block cipher over whole blocks; the caller has already padded.
std::optional<QByteArray> runCipher(QByteArrayView input, QByteArrayView key, bool encrypting) {
    EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    // Padding is switched off so that EVP_CipherUpdate gives out every block at once; with it on,
    // decryption would hold back the last block for a final call.
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_des_ede_ecb(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                          encrypting ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    QByteArray output(input.size(), Qt::Uninitialized);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(output.data()), &written,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         int(input.size())) != 1 ||
        written != output.size()) {
        OPENSSL_cleanse(output.data(), size_t(output.size()));
        ERR_clear_error();
        return std::nullopt;
    }
    return output;
}

}  // namespace

std::optional<QByteArray> encrypt(QByteArrayView plain, QByteArrayView key) {
    if (key.size() != kKeySize) {
        return std::nullopt;
    }
    // Runs from 1 to 8, never 0: 5 bytes get 3 bytes of value 3, and 8 bytes get a whole block of
    // 8s, so the last byte tells decrypt how much to drop.
    const qsizetype padding = kBlockSize - plain.size() % kBlockSize;
    QByteArray padded;
    padded.reserve(plain.size() + padding);
    padded.append(plain);
    padded.append(padding, char(padding));
    std::optional<QByteArray> sealed = runCipher(padded, key, true);
    wipeBytes(padded);
    return sealed;
}

std::optional<QByteArray> decrypt(QByteArrayView cipher, QByteArrayView key) {
    if (key.size() != kKeySize || cipher.isEmpty() || cipher.size() % kBlockSize != 0) {
        return std::nullopt;
    }
    std::optional<QByteArray> plain = runCipher(cipher, key, false);
    if (!plain) {
        return std::nullopt;
    }
    const int padding = static_cast<unsigned char>(plain->back());
    if (padding < 1 || padding > kBlockSize) {
        OPENSSL_cleanse(plain->data(), size_t(plain->size()));
        return std::nullopt;
    }
    // Cleared before chop, which only shortens the length. One block of eight 8s leaves an empty
    // array, which is a success and not nullopt.
    OPENSSL_cleanse(plain->data() + plain->size() - padding, size_t(padding));
    plain->chop(padding);
    return plain;
}

}  // namespace TripleDes
