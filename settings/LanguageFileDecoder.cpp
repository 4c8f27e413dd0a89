/*
 * Takes a language file from its stored bytes to single values in three steps, each working on the
 * result of the one before: decipher removes the Base64 and cipher layers, textOf turns the bytes
 * into text, and lookup cuts one value out of it. The functions share no state.
 */
#include "settings/LanguageFileDecoder.h"

#include "platform/LenientBase64.h"

#include <openssl/evp.h>

#include <memory>

namespace LanguageFileDecoder {

namespace {

constexpr int kBlockSize = 8;
constexpr int kKeySize = 16;

}  // namespace

std::optional<QByteArray> decipher(const QByteArray& fileBytes, const QByteArray& key) {
    // OpenSSL takes the key as a bare pointer without a length, so this check is what keeps it
    // from reading past the end of a short key.
    if (key.size() != kKeySize) {
        return std::nullopt;
    }
    const QByteArray cipherText = LenientBase64::decode(fileBytes);
    if (cipherText.size() % kBlockSize != 0) {
        return std::nullopt;
    }
    // An empty file is a success with no bytes, which callers can tell apart from the failures
    // that return nothing.
    if (cipherText.isEmpty()) {
        return QByteArray();
    }

    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
        EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray plain(cipherText.size(), Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    // Two-key Triple-DES (K1, K2, K1), each block on its own; the files carry no padding scheme.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_des_ede_ecb(), nullptr, keyBytes, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                          reinterpret_cast<const unsigned char*>(cipherText.constData()),
                          int(cipherText.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                            &finalWritten) != 1 ||
        written + finalWritten != cipherText.size()) {
        return std::nullopt;
    }
    // As long as the ciphertext, fill bytes included. A wrong key of the right size also ends
    // here, with meaningless bytes, since without padding nothing in the data reveals it.
    return plain;
}

QString textOf(const QByteArray& utf16le) {
    // An odd last byte is dropped: 7 bytes give 3 units.
    const qsizetype units = utf16le.size() / 2;
    QString text(units, Qt::Uninitialized);
    qsizetype length = 0;
    for (; length < units; ++length) {
        // The casts keep bytes above 0x7F from turning negative and spoiling the other half: BF 1E
        // must give 0x1EBF.
        const auto low = uchar(utf16le[2 * length]);
        const auto high = uchar(utf16le[2 * length + 1]);
        const char16_t unit = char16_t(low | (high << 8));
        if (unit == 0) {
            break;
        }
        text[length] = QChar(unit);
    }
    text.truncate(length);
    return text;
}

QString lookup(const QString& text, const QString& key) {
    // indexOf finds an empty key at position 0, which would return the whole first line.
    if (key.isEmpty()) {
        return {};
    }
    const qsizetype at = text.indexOf(key);
    if (at < 0) {
        return {};
    }
    // In "1=Yes\r\n2=No" the key "2=" is found at 7, so the value starts at 9 and, with no CR LF
    // after it, runs to the end: "No".
    const qsizetype start = at + key.size();
    const qsizetype end = text.indexOf(QLatin1String("\r\n"), start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

}  // namespace LanguageFileDecoder
