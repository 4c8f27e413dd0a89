#include "pages/TickerGeometry.h"

namespace {

int channel(quint32 colour, int shift) {
    return int((colour >> shift) & 0xFF);
}

}  // namespace

std::array<TickerBand, kTickerBands> tickerBands(int clientWidth, quint32 left, quint32 right) {
    constexpr int kShifts[3] = {0, 8, 16};  // red, green, blue
    int steps[3];
    for (int c = 0; c < 3; ++c) {
        steps[c] = (channel(right, kShifts[c]) - channel(left, kShifts[c])) / (kTickerBands - 1);
    }
    const int bandWidth = clientWidth / kTickerBands;
    std::array<TickerBand, kTickerBands> bands;
    for (int i = 0; i < kTickerBands; ++i) {
        TickerBand& band = bands[i];
        band.x = i * bandWidth;
        band.width = i == kTickerBands - 1 ? clientWidth - band.x : bandWidth;
        for (int c = 0; c < 3; ++c) {
            band.colour |= quint32(channel(left, kShifts[c]) + i * steps[c]) << kShifts[c];
        }
    }
    return bands;
}

void TickerScroll::restart(int clientWidth, int speed) {
    position_ = clientWidth;
    speed_ = speed;
}

int TickerScroll::place(int textWidth, int clientWidth) {
    if (-textWidth >= position_) {
        position_ = clientWidth;
    }
    return position_;
}
