#pragma once

#include <QByteArray>

#include <optional>

// Base64 as clients send it, cut into lines or not: white space is dropped, anything else that is
// not base64 makes the whole text unreadable.
inline std::optional<QByteArray> decodeBase64Lines(QByteArray text) {
    text.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(decoded.decoded);
}
