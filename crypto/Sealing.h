#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Values protected end to end between this program and the authority's service: PINs and codes
// under the shared triple-DES key, private keys under the service's RSA key or the client key
// container. Text is turned into bytes as UTF-8 and back up to the first zero byte. Every
// operation answers empty (or nothing) on any failure and shows nothing; the callers decide what
// the holder is told.
//
// The first group takes the key material as arguments; the second reads it from the installed
// deployment settings.
namespace Sealing {

// text + "#" + the current time in seconds (low 32 bits, signed), its check value appended,
// padded and encrypted; base64 on one line.
QString wrapText(const QString& text, const QByteArray& tripleDesKey);
// The reverse of wrapText, verifying padding and check value. The result keeps the time and the
// 4 check bytes at its end; callers split at "#". Empty on failure or over 128 bytes of input.
QString unwrapText(const QString& base64, const QByteArray& tripleDesKey);
// A PIN sent by the service: an outer ciphertext (at most 128 bytes) holding "prefix#inner",
// where inner is the base64 of a second ciphertext of at most innerLimit bytes holding the PIN.
// Neither layer has a check value. Nothing on failure, including an outer text without "#".
std::optional<QByteArray> unwrapPin(const QString& base64, int innerLimit,
                                    const QByteArray& tripleDesKey);
// Encrypts the decoded bytes (base64, PEM armour allowed) to the RSA key of the service's
// certificate (PEM or DER) in blocks of k - 11 bytes with PKCS#1 v1.5 padding; base64 text with
// line breaks.
QString encryptForService(const QString& base64, const QByteArray& serviceCertificate);
// Decrypts whole k-byte blocks with the RSA key of the PKCS#12 container; base64 text with line
// breaks.
QString decryptWithClientKey(const QString& base64, const QByteArray& keyContainer,
                             const QByteArray& containerPassword);
// Triple DES under a key text: K1 is its first 8 characters, K2 the next 8, the rest unused (the
// service sends the key as a text that decryptWithClientKey opens, so the key is made of the
// first 16 characters of that base64 text). Base64 text with line breaks.
QString decryptWithKeyText(const QString& base64, const QString& keyText);

QString wrapText(const QString& text);
QString unwrapText(const QString& base64);
std::optional<QByteArray> unwrapPin(const QString& base64, int innerLimit);
QString encryptForService(const QString& base64);
QString decryptWithClientKey(const QString& base64);

}  // namespace Sealing
