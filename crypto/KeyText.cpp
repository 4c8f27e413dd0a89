#include "crypto/KeyText.h"

#include "crypto/Base64Text.h"

#include <cctype>

namespace KeyText {

namespace {

// The number of hexadecimal digits when the text is made of digit pairs and white space only;
// 0 otherwise.
qsizetype hexDigits(QByteArrayView text) {
    qsizetype digits = 0;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            ++digits;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            return 0;
        }
    }
    return digits % 2 == 0 ? digits : 0;
}

int nibble(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Decoded straight into a secret of the right size: no buffer that is moved, shrunk or left
// half-used on the way.
Secret fromHex(QByteArrayView text, qsizetype digits) {
    QByteArray bytes(digits / 2, '\0');
    qsizetype at = 0;
    int high = -1;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            continue;
        }
        if (high < 0) {
            high = nibble(c);
        } else {
            bytes[at++] = char(high << 4 | nibble(c));
            high = -1;
        }
    }
    return Secret::take(bytes);
}

Secret secretOf(std::optional<QByteArray> bytes) {
    return bytes ? Secret::take(*bytes) : Secret();
}

}  // namespace

Secret decode(QByteArrayView text) {
    if (text.contains(QByteArrayView("-----BEGIN "))) {
        Secret armoured = secretOf(Base64Text::decodeArmoured(text));
        if (!armoured.isEmpty()) {
            return armoured;
        }
    }
    if (const qsizetype digits = hexDigits(text); digits > 0) {
        return fromHex(text, digits);
    }
    if (std::optional<QByteArray> decoded = Base64Text::decode(text)) {
        return secretOf(std::move(decoded));
    }
    return text.trimmed().isEmpty() ? Secret() : Secret(text);
}

}  // namespace KeyText
