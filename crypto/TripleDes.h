#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Two-key triple DES: encrypt with K1 (key bytes 0-7), decrypt with K2 (bytes 8-15), encrypt
// with K1; ECB mode, 8-byte blocks, no IV. Padding is PKCS#5 and always added.
namespace TripleDes {

constexpr qsizetype kKeySize = 16;
constexpr qsizetype kBlockSize = 8;

// Pads and encrypts. Nothing for a key that is not 16 bytes.
std::optional<QByteArray> encrypt(QByteArrayView plain, QByteArrayView key);
// Decrypts and removes the padding, judging it by its last byte only (1 to 8 removes that many
// bytes). Nothing for a key that is not 16 bytes, a ciphertext that is empty or not a whole
// number of blocks, or a bad padding byte.
std::optional<QByteArray> decrypt(QByteArrayView cipher, QByteArrayView key);

}  // namespace TripleDes
