#pragma once

#include "pages/TickerGeometry.h"

#include <QBasicTimer>
#include <QFont>
#include <QStaticText>
#include <QString>
#include <QWidget>

// The scrolling text band of the main window: one line of text moving right to left over a
// 60-band colour gradient. Moving the mouse over it freezes it until the next setContent. Mouse
// presses and releases go on to the parent window, which decides what a click opens.
class CTicker : public QWidget {
    Q_OBJECT
public:
    explicit CTicker(QWidget* parent = nullptr);

    // Ends of the background gradient (0x00BBGGRR); the owner sets them before setContent.
    void setGradient(quint32 left, quint32 right);
    // Starts the text anew at the right edge, moving speed pixels every 40 ms. The text is shown
    // as one line of plain text (see tickerLine), measured and laid out here once. The second
    // text colour belongs to the content the window hands over but is never drawn.
    void setContent(const QString& text, quint32 textColour, quint32 secondTextColour,
                    const QString& fontFace, int fontHeight, int speed);

    // The line shown.
    QString text() const { return text_; }
    int textPosition() const { return scroll_.position(); }
    bool isScrolling() const { return timer_.isActive(); }

    static constexpr int kTickMilliseconds = 40;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QString text_;
    QStaticText line_;  // text_ laid out in font_
    quint32 textColour_ = 0xFFFFFF;
    quint32 leftColour_ = 0x0000FF;
    quint32 rightColour_ = 0x29298E;
    QFont font_;
    TickerScroll scroll_;
    QBasicTimer timer_;
};
