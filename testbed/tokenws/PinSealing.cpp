/*
 * Seals PINs in two layers under one shared key and applies that to the commands of a queue.
 * sealCommands looks for PIN fields given as an object with a "seal" text and passes each text to
 * seal, which runs encryptToBase64 twice with the time and "#" put in between. The first PIN that
 * cannot be sealed ends the call with no commands returned.
 */
#include "testbed/tokenws/PinSealing.h"

#include "crypto/Base64Text.h"
#include "crypto/TripleDes.h"

#include <QDateTime>
#include <QJsonObject>

#include <algorithm>

namespace PinSealing {

namespace {

// The client refuses an outer ciphertext longer than this.
constexpr qsizetype kMaxOuterBytes = 128;

std::optional<QString> encryptToBase64(const QByteArray& plain, const QByteArray& key,
                                       qsizetype limit) {
    const std::optional<QByteArray> sealed = TripleDes::encrypt(plain, key);
    if (!sealed || sealed->size() > limit) {
        return std::nullopt;
    }
    return Base64Text::encode(*sealed);
}

}  // namespace

bool usableKey(const QByteArray& key) {
    // Bytes above 0x7f fail whether char is signed or not: they are either negative or greater
    // than 0x7e.
    return key.size() == TripleDes::kKeySize &&
           std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::optional<QString> seal(const QString& pin, const QByteArray& key) {
    if (!usableKey(key)) {
        return std::nullopt;
    }
    // The limit that counts is the outer one. An inner ciphertext of 88 bytes is 120 base64
    // characters, 131 with a ten-digit time and "#", which no longer fits in 128.
    const std::optional<QString> inner = encryptToBase64(pin.toUtf8(), key, kMaxOuterBytes);
    if (!inner) {
        return std::nullopt;
    }
    // The authority puts the time in seconds before the "#"; the client only looks past it.
    const QByteArray outer =
        QByteArray::number(QDateTime::currentSecsSinceEpoch()) + '#' + inner->toLatin1();
    return encryptToBase64(outer, key, kMaxOuterBytes);
}

std::optional<QJsonArray> sealCommands(const QJsonArray& commands, const QByteArray& key,
                                       QString* error) {
    QJsonArray sealed;
    for (const QJsonValue& value : commands) {
        QJsonObject command = value.toObject();
        for (const char* name : {"sopin", "userpin", "newSopin"}) {
            const QString field = QString::fromLatin1(name);
            const QJsonValue pin = command.value(field);
            // A PIN given as plain text, or not at all, is left alone.
            if (!pin.isObject()) {
                continue;
            }
            const QJsonValue text = pin.toObject().value(QStringLiteral("seal"));
            const std::optional<QString> sealedPin =
                text.isString() ? seal(text.toString(), key) : std::nullopt;
            if (!sealedPin) {
                *error = !text.isString()
                             ? QStringLiteral("%1 is an object without a \"seal\" text").arg(field)
                         : usableKey(key)
                             ? QStringLiteral("the %1 to seal is too long").arg(field)
                             : QStringLiteral(
                                   "%1 is to be sealed, but the secrets have no usable "
                                   "keys/tripleDesKey (16 printable ASCII characters)")
                                   .arg(field);
                return std::nullopt;
            }
            command.insert(field, *sealedPin);
        }
        // toObject turns a non-object into an empty object, so such an entry is passed on from
        // value instead.
        sealed.append(value.isObject() ? QJsonValue(command) : value);
    }
    return sealed;
}

}  // namespace PinSealing
