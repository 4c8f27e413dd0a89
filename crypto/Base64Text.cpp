#include "crypto/Base64Text.h"

#include "crypto/WipedBytes.h"

#include <QList>

namespace Base64Text {

namespace {

bool isBase64Space(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

}  // namespace

std::optional<QByteArray> decode(QStringView text) {
    QByteArray compact;
    compact.reserve(text.size());
    WipeOnExit wipe(compact);
    for (QChar c : text) {
        if (isBase64Space(c)) {
            continue;
        }
        if (c.unicode() > 0x7f) {
            return std::nullopt;
        }
        compact.append(char(c.unicode()));
    }
    // Qt accepts a missing final padding; a length that is not a whole number of groups is a
    // damaged text here.
    if (compact.size() % 4 != 0) {
        return std::nullopt;
    }
    auto result = QByteArray::fromBase64Encoding(
        compact, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}

std::optional<QByteArray> decodeArmoured(QStringView text) {
    QString body;
    body.reserve(text.size());
    for (QStringView line : text.split(u'\n')) {
        if (!line.trimmed().startsWith(u"-----")) {
            body.append(line);
            body.append(u'\n');
        }
    }
    return decode(body);
}

QString encode(QByteArrayView bytes) {
    QByteArray oneLine = QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64();
    WipeOnExit wipe(oneLine);
    return QString::fromLatin1(oneLine);
}

QString encodeWithLineBreaks(QByteArrayView bytes) {
    QByteArray oneLine = QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64();
    WipeOnExit wipe(oneLine);
    QString text;
    text.reserve(oneLine.size() + (oneLine.size() / 64 + 1) * 2);
    for (qsizetype at = 0; at < oneLine.size(); at += 64) {
        text.append(QLatin1StringView(oneLine.mid(at, 64)));
        text.append(u"\r\n");
    }
    return text;
}

}  // namespace Base64Text
