#pragma once

#include <QtGlobal>

#include <array>

// One vertical band of the ticker's background.
struct TickerBand {
    int x = 0;
    int width = 0;
    quint32 colour = 0;  // 0x00BBGGRR
};

constexpr int kTickerBands = 60;

// The background gradient from the left to the right colour (0x00BBGGRR): 60 bands of
// clientWidth / 60 pixels, the last one reaching the right edge. Each channel steps by
// (right - left) / 59, truncated toward zero, so the last band need not be exactly the right
// colour.
std::array<TickerBand, kTickerBands> tickerBands(int clientWidth, quint32 left, quint32 right);

// Where the ticker's text stands: it enters at the right edge, moves left by the speed on every
// tick, and starts again at the right edge once it has left the control completely.
class TickerScroll {
public:
    void restart(int clientWidth, int speed);
    void tick() { position_ -= speed_; }
    // The x of the text's left edge for this paint, for a text of the given width.
    int place(int textWidth, int clientWidth);
    int position() const { return position_; }

private:
    int position_ = 0;
    int speed_ = 0;
};
