#pragma once

#include <QString>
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

// The longest line a ticker shows; the rest of a longer text is dropped. A notice is a line or
// two: this keeps a text of any size from the service cheap to measure and to draw.
constexpr int kTickerMaxLength = 3000;

// The line a ticker shows for a text from the service or the configuration: a run of line
// breaks, tabs and other white-space controls becomes one space, the other control characters
// are dropped, and the line is cut to kTickerMaxLength characters, never inside a surrogate pair.
QString tickerLine(const QString& text);

// Where the ticker's text stands: it enters at the right edge, moves left by the speed on every
// tick, and starts again at the right edge once it has left the control completely.
class TickerScroll {
public:
    // The text's width is measured once per content, not on every paint.
    void restart(int clientWidth, int speed, int textWidth);
    void tick() { position_ -= speed_; }
    // The x of the text's left edge for this paint.
    int place(int clientWidth);
    int position() const { return position_; }

private:
    int position_ = 0;
    int speed_ = 0;
    int textWidth_ = 0;
};
