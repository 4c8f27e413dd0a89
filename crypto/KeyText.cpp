#include "crypto/KeyText.h"

#include "crypto/Base64Text.h"

#include <cctype>

namespace KeyText {

namespace {

bool isHexText(QByteArrayView text) {
    qsizetype digits = 0;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            ++digits;
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return digits > 0 && digits % 2 == 0;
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
    if (isHexText(text)) {
        // fromRawData: the text is read where it lies, not copied.
        QByteArray bytes = QByteArray::fromHex(QByteArray::fromRawData(text.data(), text.size()));
        return Secret::take(bytes);
    }
    if (std::optional<QByteArray> decoded = Base64Text::decode(text)) {
        return secretOf(std::move(decoded));
    }
    return text.trimmed().isEmpty() ? Secret() : Secret(text);
}

}  // namespace KeyText
