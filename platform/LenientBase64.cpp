/*
 * Turns Base64 text into bytes by gathering four 6-bit values into 24 bits, and ends without an
 * error at the first character that has no value.
 */
#include "platform/LenientBase64.h"

namespace {

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}
}  // namespace

namespace LenientBase64 {

QByteArray decode(const QByteArray& text) {
    QByteArray out;
    // Room for each whole group plus the two bytes a partial group can add.
    out.reserve(text.size() / 4 * 3 + 2);
    quint32 bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = base64Value(c);
        if (value < 0) {
            break;
        }
        bits = (bits << 6) | quint32(value);
        if (++count == 4) {
            out.append(char(bits >> 16));
            out.append(char(bits >> 8));
            out.append(char(bits));
            bits = 0;
            count = 0;
        }
    }
    // A lone trailing character carries fewer than 8 bits and gives nothing.
    if (count == 2) {
        // Two characters hold 12 bits, of which the low 4 are dropped: "QQ" gives 1040, and 1040
        // >> 4 is 65, "A".
        out.append(char(bits >> 4));
    } else if (count == 3) {
        out.append(char(bits >> 10));
        out.append(char(bits >> 2));
    }
    return out;
}

}  // namespace LenientBase64
