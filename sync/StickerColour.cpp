/*
 * Checks the text's length and digits first, then builds the colour one channel at a time.
 */
#include "sync/StickerColour.h"

std::optional<quint32> parseStickerColour(const QString& text) {
    const QString digits = text.startsWith(u'#') ? text.mid(1) : text;
    if (digits.size() != 3 && digits.size() != 6) {
        return std::nullopt;
    }
    for (QChar c : digits) {
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f')) {
            return std::nullopt;
        }
    }
    const int width = digits.size() / 3;
    quint32 colour = 0;
    for (int i = 0; i < 3; ++i) {
        QString part = digits.mid(i * width, width);
        // A single digit is doubled to fill its byte: "#F80" gives FF, 88 and 00, and so the value
        // 0x000088FF.
        if (width == 1) {
            part += part;
        }
        colour |= part.toUInt(nullptr, 16) << (8 * i);  // red lowest, then green, then blue
    }
    return colour;
}
