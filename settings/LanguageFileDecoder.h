#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The layers of an installed language file: Base64 text of a two-key Triple-DES (ECB) ciphertext
// of UTF-16LE text, whose entries "key" + "value" are separated by CR LF.
namespace LanguageFileDecoder {

// The deciphered bytes of a whole file. Nothing when the key is not 16 bytes or when the decoded
// length is not a multiple of 8 (a cut-off file, treated as unreadable).
std::optional<QByteArray> decipher(const QByteArray& fileBytes, const QByteArray& key);

// The text of deciphered bytes taken as UTF-16LE code units; it ends at the first NUL, so the zero
// padding of the last block is not part of it.
QString textOf(const QByteArray& utf16le);

// The value of the first entry found for key: a plain substring search, not tied to the start of
// a line, so "2=" is also found inside "12="; the value runs to the next CR LF or to the end.
// Empty when the key is not found.
QString lookup(const QString& text, const QString& key);

}  // namespace LanguageFileDecoder
