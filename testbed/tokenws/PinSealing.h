#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <optional>

// PINs in queued commands sealed as the authority seals them: the PIN encrypted under the shared
// triple-DES key, its base64 behind a short prefix and "#", and that text encrypted again.
namespace PinSealing {

// A key the client can use: 16 printable ASCII bytes.
bool usableKey(const QByteArray& key);

// The sealed form of pin, base64 on one line; nothing when the key is not usable or the outer
// ciphertext would be longer than the client takes.
std::optional<QString> seal(const QString& pin, const QByteArray& key);

// The commands with every {"seal": "PIN"} in sopin, userpin and newSopin replaced by its sealed
// form; other values stay as given. Nothing, with the reason in error, when one cannot be sealed.
std::optional<QJsonArray> sealCommands(const QJsonArray& commands, const QByteArray& key,
                                       QString* error);

}  // namespace PinSealing
