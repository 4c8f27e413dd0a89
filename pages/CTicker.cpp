/*
 * Keeps one line of text moving over a banded gradient. setContent prepares the text layout, the
 * scroll position and the timer; after that each tick moves the position and asks for a repaint,
 * and paintEvent only reads that state.
 */
#include "pages/CTicker.h"

#include "ui/Style.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

namespace {

constexpr int kTextTop = 7;

}  // namespace

CTicker::CTicker(QWidget* parent) : QWidget(parent), font_(QStringLiteral("Comic Sans MS")) {
    font_.setPixelSize(15);
    setMouseTracking(true);  // movement without a button pressed freezes the text
    // Qt skips erasing the background on the promise that paintEvent fills every pixel, so the
    // bands have to cover the full width.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CTicker::setGradient(quint32 left, quint32 right) {
    leftColour_ = left;
    rightColour_ = right;
}

void CTicker::setContent(const QString& text, quint32 textColour, quint32 /*secondTextColour*/,
                         const QString& fontFace, int fontHeight, int speed) {
    text_ = tickerLine(text);
    textColour_ = textColour;
    font_ = QFont(fontFace);
    font_.setPixelSize(fontHeight);
    font_.setWeight(QFont::Normal);
    line_ = QStaticText(text_);
    line_.setTextFormat(Qt::PlainText);
    line_.prepare(QTransform(), font_);
    // The scroll starts from the current width and needs the text's length in pixels, so the font
    // must be final before it is measured here.
    scroll_.restart(width(), speed, QFontMetrics(font_).horizontalAdvance(text_));
    timer_.start(kTickMilliseconds, this);
    update();
}

void CTicker::paintEvent(QPaintEvent*) {
    // Qt paints widgets into a back buffer, so the band-by-band fill never flickers.
    QPainter painter(this);
    for (const TickerBand& band : tickerBands(width(), leftColour_, rightColour_)) {
        painter.fillRect(band.x, 0, band.width, height(), Style::fromBgr(band.colour));
    }
    painter.setFont(font_);
    painter.setPen(Style::fromBgr(textColour_));
    // A static text's position is its top left corner.
    painter.drawStaticText(scroll_.place(width()), kTextTop, line_);
}

void CTicker::timerEvent(QTimerEvent* event) {
    // Timers other than the ticker's own belong to the base class.
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    scroll_.tick();
    update();
}

void CTicker::mouseMoveEvent(QMouseEvent* event) {
    // Only setContent starts the timer again; ignore() then lets the movement go on to the parent.
    timer_.stop();
    event->ignore();
}
