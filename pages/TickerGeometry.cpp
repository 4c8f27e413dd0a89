/*
 * Computes what a ticker paints without painting it: background bands, a cleaned line of text and
 * the text's position. A scroll is restarted with the measured width, moved by ticks and wrapped
 * only when place is called.
 */
#include "pages/TickerGeometry.h"

#include <algorithm>

namespace {

int channel(quint32 colour, int shift) {
    return int((colour >> shift) & 0xFF);
}

}  // namespace

std::array<TickerBand, kTickerBands> tickerBands(int clientWidth, quint32 left, quint32 right) {
    constexpr int kShifts[3] = {0, 8, 16};  // red, green, blue
    int steps[3];
    for (int c = 0; c < 3; ++c) {
        // Channels are ints so that a falling one gives a negative step. From 0 to 255 the step is
        // 255 / 59 = 4 and the last band gets 236; truncation keeps each sum between the two ends,
        // so no channel spills into the next.
        steps[c] = (channel(right, kShifts[c]) - channel(left, kShifts[c])) / (kTickerBands - 1);
    }
    const int bandWidth = clientWidth / kTickerBands;
    std::array<TickerBand, kTickerBands> bands;
    for (int i = 0; i < kTickerBands; ++i) {
        TickerBand& band = bands[i];
        band.x = i * bandWidth;
        // At 1000 pixels the bands are 16 wide, and the last starts at 944 and takes 56. Below 60
        // pixels it takes the whole width.
        band.width = i == kTickerBands - 1 ? clientWidth - band.x : bandWidth;
        for (int c = 0; c < 3; ++c) {
            band.colour |= quint32(channel(left, kShifts[c]) + i * steps[c]) << kShifts[c];
        }
    }
    return bands;
}

QString tickerLine(const QString& text) {
    QString line;
    line.reserve(std::min<qsizetype>(text.size(), kTickerMaxLength));
    for (const QChar c : text) {
        if (line.size() == kTickerMaxLength) {
            break;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            if (c.isSpace() && !line.endsWith(QLatin1Char(' '))) {
                line += QLatin1Char(' ');  // "\r\n" between two lines is one space
            }
            continue;
        }
        line += c;
    }
    if (!line.isEmpty() && line.back().isHighSurrogate()) {
        line.chop(1);  // its low half was cut off
    }
    return line;
}

void TickerScroll::restart(int clientWidth, int speed, int textWidth) {
    position_ = clientWidth;
    speed_ = speed;
    textWidth_ = textWidth;
}

int TickerScroll::place(int clientWidth) {
    if (-textWidth_ >= position_) {
        position_ = clientWidth;
    }
    return position_;
}
