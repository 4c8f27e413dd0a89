#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Base64 in the forms the service exchanges: standard alphabet with "=" padding, either on one
// line or cut into lines of 64 characters that each end with CR LF. The texts may be private
// keys: every buffer used on the way is wiped, only the result is left to the caller.
namespace Base64Text {

// Decodes text in which line breaks and other white space may stand anywhere. Any other
// character outside the alphabet, or a bad padding, gives nothing.
std::optional<QByteArray> decode(QStringView text);
std::optional<QByteArray> decode(QByteArrayView text);
// As decode, after dropping PEM armour lines ("-----BEGIN ...-----", "-----END ...-----").
std::optional<QByteArray> decodeArmoured(QStringView text);
std::optional<QByteArray> decodeArmoured(QByteArrayView text);

QString encode(QByteArrayView bytes);
// 64 characters a line, every line (the last included) ended by CR LF; empty for no bytes.
QString encodeWithLineBreaks(QByteArrayView bytes);

}  // namespace Base64Text
