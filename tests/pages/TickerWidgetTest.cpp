/*
 * Exercises the ticker as a shown widget: its timer-driven scrolling, the freeze on mouse
 * movement, the cleaning of its text and the painted gradient. Tests set content, let the event
 * loop run for some ticks, then read the position or grab the pixels.
 */
#include "pages/CTicker.h"

#include "tests/pages/QtApplication.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class TickerWidget : public WithQtApplication, public ::testing::Test {
protected:
    void SetUp() override {
        ticker.resize(300, 35);
        ticker.setGradient(0x000000, 0xFFFFFF);
        ticker.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ticker));
    }

    // The last argument is the speed, 2 pixels per tick, on which the remainder check in the
    // scrolling test relies.
    void start(const QString& text = QStringLiteral("Tin tức")) {
        ticker.setContent(text, 0xFFFFFF, 0xFFFFFF, QStringLiteral("Arial"), 16, 2);
    }

    // Background colour at x, read from a row the text never reaches.
    quint32 backgroundAt(int x) {
        const QImage image = ticker.grab().toImage();
        const QRgb pixel = image.pixel(x, 1);
        // QRgb keeps red in the high byte, while the ticker's colours have it in the low one, so
        // the channels are repacked before comparing.
        return quint32(qRed(pixel)) | quint32(qGreen(pixel)) << 8 | quint32(qBlue(pixel)) << 16;
    }

    CTicker ticker;
};

TEST_F(TickerWidget, ContentStartsAtTheRightEdgeAndScrollsLeft) {
    start();
    EXPECT_EQ(ticker.textPosition(), 300);
    EXPECT_TRUE(ticker.isScrolling());
    QTest::qWait(10 * CTicker::kTickMilliseconds);
    EXPECT_LT(ticker.textPosition(), 300);
    // The number of ticks within the wait varies with the machine's load, so only a whole multiple
    // of the speed is required.
    EXPECT_EQ((300 - ticker.textPosition()) % 2, 0);
}

TEST_F(TickerWidget, MouseMovementFreezesItUntilTheNextContent) {
    start();
    QTest::qWait(3 * CTicker::kTickMilliseconds);
    QTest::mouseMove(&ticker, QPoint(150, 10));
    ASSERT_FALSE(ticker.isScrolling());
    // Taken after the mouse event, since the ticks before it have already moved the text.
    const int frozenAt = ticker.textPosition();
    QTest::qWait(5 * CTicker::kTickMilliseconds);
    EXPECT_EQ(ticker.textPosition(), frozenAt);

    start(QStringLiteral("next"));
    EXPECT_TRUE(ticker.isScrolling());
    EXPECT_EQ(ticker.textPosition(), 300);
    EXPECT_EQ(ticker.text(), QStringLiteral("next"));
}

TEST_F(TickerWidget, ShowsTheContentAsOneLine) {
    start(QStringLiteral("Tin\r\ntức\x07 mới"));
    EXPECT_EQ(ticker.text(), QStringLiteral("Tin tức mới"));
}

TEST_F(TickerWidget, PaintsTheBandsOfTheGradient) {
    ticker.resize(600, 35);
    // Empty text leaves the bands uncovered. They are 10 pixels wide, so x = 9 is still band 0 and
    // x = 10 is band 1, one step of 4 per channel.
    start(QString());
    EXPECT_EQ(backgroundAt(0), 0x000000u);
    EXPECT_EQ(backgroundAt(9), 0x000000u);
    EXPECT_EQ(backgroundAt(10), 0x040404u);
    EXPECT_EQ(backgroundAt(599), 0xECECECu);
}

TEST_F(TickerWidget, NarrowTickerIsOneBandOfTheLastColour) {
    // 40 / 60 truncates to 0, so the last band fills the widget.
    ticker.resize(40, 35);
    start(QString());
    EXPECT_EQ(backgroundAt(0), 0xECECECu);
    EXPECT_EQ(backgroundAt(39), 0xECECECu);
}

}  // namespace
