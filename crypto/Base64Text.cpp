/*
 * Turns Base64 into bytes and back, for UTF-16 and byte texts alike. The public decoders share one
 * template: it compacts the text into a single buffer, dropping armour lines on request, then
 * checks the length and lets Qt decode strictly. The encoders run the other way, through a
 * one-line Base64 buffer copied into the returned string. Intermediate buffers are wiped before
 * returning, because the text may be a key.
 */
#include "crypto/Base64Text.h"

#include "platform/Secret.h"

namespace Base64Text {

namespace {

char16_t codeOf(QChar c) {
    return c.unicode();
}

char16_t codeOf(char c) {
    // The cast keeps a byte such as 0xC3 at 0xC3 where char is signed, instead of widening it to
    // 0xFFC3.
    return static_cast<unsigned char>(c);
}

bool isBase64Space(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// "-----BEGIN ...-----" and the like, after optional white space.
template <typename Chars>
bool isArmourLine(Chars line) {
    qsizetype at = 0;
    while (at < line.size() && isBase64Space(codeOf(line[at]))) {
        ++at;
    }
    constexpr qsizetype kDashes = 5;
    // A line with fewer than five characters left is refused here, so the loop below can't index
    // past its end.
    if (line.size() - at < kDashes) {
        return false;
    }
    for (qsizetype i = at; i < at + kDashes; ++i) {
        if (codeOf(line[i]) != u'-') {
            return false;
        }
    }
    return true;
}

// Appends the characters of the text, white space left out, to one buffer; false for a
// character outside ASCII. No copy of a line is made on the way.
template <typename Chars>
bool compact(Chars text, bool dropArmour, QByteArray& out) {
    qsizetype lineStart = 0;
    while (lineStart < text.size()) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < text.size() && codeOf(text[lineEnd]) != u'\n') {
            ++lineEnd;
        }
        const Chars line = text.sliced(lineStart, lineEnd - lineStart);
        // Steps over the line feed. A last line without one leaves lineStart past the end, which
        // ends the loop as well.
        lineStart = lineEnd + 1;
        if (dropArmour && isArmourLine(line)) {
            continue;
        }
        for (qsizetype i = 0; i < line.size(); ++i) {
            const char16_t c = codeOf(line[i]);
            if (isBase64Space(c)) {
                continue;
            }
            if (c > 0x7f) {
                return false;
            }
            out.append(char(c));
        }
    }
    return true;
}

template <typename Chars>
std::optional<QByteArray> decodeChars(Chars text, bool dropArmour) {
    QByteArray characters;
    // Compacting can only shorten the text, so this room suffices and no append reallocates, which
    // would leave an unwiped copy behind. An empty text passes the checks below and gives an empty
    // array, not nullopt.
    characters.reserve(text.size());
    std::optional<QByteArray> result;
    // Qt accepts a missing final padding; a length that is not a whole number of groups is a
    // damaged text here.
    if (compact(text, dropArmour, characters) && characters.size() % 4 == 0) {
        auto decoded = QByteArray::fromBase64Encoding(
            characters, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) {
            result = std::move(decoded.decoded);
        } else {
            wipeBytes(decoded.decoded);
        }
    }
    wipeBytes(characters);
    return result;
}

}  // namespace

std::optional<QByteArray> decode(QStringView text) {
    return decodeChars(text, false);
}

std::optional<QByteArray> decode(QByteArrayView text) {
    return decodeChars(text, false);
}

std::optional<QByteArray> decodeArmoured(QStringView text) {
    return decodeChars(text, true);
}

std::optional<QByteArray> decodeArmoured(QByteArrayView text) {
    return decodeChars(text, true);
}

QString encode(QByteArrayView bytes) {
    // fromRawData borrows the caller's bytes without copying them, so the Base64 form is the one
    // buffer to wipe here.
    QByteArray oneLine = QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64();
    QString text = QString::fromLatin1(oneLine);
    wipeBytes(oneLine);
    return text;
}

QString encodeWithLineBreaks(QByteArrayView bytes) {
    constexpr qsizetype kLine = 64;
    QByteArray oneLine = QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64();
    QString text;
    // Room for two characters of line end per line, a started one included: 49 bytes make 68
    // Base64 characters, so 68 + (1 + 1) * 2 = 72, exactly the two lines of 64 and 4 with their
    // ends.
    text.reserve(oneLine.size() + (oneLine.size() / kLine + 1) * 2);
    for (qsizetype at = 0; at < oneLine.size(); at += kLine) {
        text.append(QLatin1StringView(oneLine.constData() + at, qMin(kLine, oneLine.size() - at)));
        text.append(u"\r\n");
    }
    wipeBytes(oneLine);
    return text;
}

}  // namespace Base64Text
