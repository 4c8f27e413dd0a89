/*
 * Checks the arithmetic behind a scrolling text line without any widget: how a width is cut into
 * 60 colour bands, where the text stands after a number of ticks, and how raw text becomes one
 * printable line. Bands and scrolling use whole numbers, so the expected values rest on truncated
 * division and exact tick counts. Colours and texts are tables of named cases run through
 * parameterised tests.
 */
#include "pages/TickerGeometry.h"

#include <gtest/gtest.h>

namespace {

TEST(TickerBands, EvenWidthSplitsIntoEqualBands) {
    // 600 / 60 gives bands of 10 pixels with nothing left over, so band i starts at i * 10.
    const auto bands = tickerBands(600, 0, 0);
    for (int i = 0; i < kTickerBands; ++i) {
        EXPECT_EQ(bands[i].x, i * 10);
        EXPECT_EQ(bands[i].width, 10);
    }
}

TEST(TickerBands, LastBandTakesTheRemainder) {
    // 659 / 60 truncates to 10. The first 59 bands cover 590 pixels and the last one takes 659 -
    // 590 = 69.
    const auto bands = tickerBands(659, 0, 0);
    EXPECT_EQ(bands[58].x, 580);
    EXPECT_EQ(bands[58].width, 10);
    EXPECT_EQ(bands[59].x, 590);
    EXPECT_EQ(bands[59].width, 69);
}

TEST(TickerBands, WidthUnderSixtyLeavesOnlyTheLastBand) {
    // 59 / 60 truncates to 0, so the first 59 bands are empty and the last takes the full width.
    const auto bands = tickerBands(59, 0, 0xFFFFFF);
    for (int i = 0; i < kTickerBands - 1; ++i) {
        EXPECT_EQ(bands[i].x, 0);
        EXPECT_EQ(bands[i].width, 0);
    }
    EXPECT_EQ(bands[59].x, 0);
    EXPECT_EQ(bands[59].width, 59);
    // The one visible band has the last band's colour, not the left one.
    EXPECT_EQ(bands[59].colour, 0xECECECu);
}

// Colours are packed with red in the lowest byte, then green, then blue: 0x0000FF is pure red.
struct ColourCase {
    const char* name;
    quint32 left;
    quint32 right;
    int band;
    quint32 colour;
};

// GoogleTest finds this by argument type and prints the case's name in failures instead of its raw
// bytes.
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class TickerColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(TickerColours, StepByTruncatedIntegerDivision) {
    const ColourCase& c = GetParam();
    // A channel's value is left + band * ((right - left) / 59). From black to white the step is
    // 255 / 59 = 4, so band 59 reaches 236 = 0xEC and not 0xFF. Downwards the step is -4, not -5,
    // which makes band 1 0xFB.
    EXPECT_EQ(tickerBands(600, c.left, c.right)[c.band].colour, c.colour);
}

INSTANTIATE_TEST_SUITE_P(
    Gradients, TickerColours,
    ::testing::Values(
        // Default red gradient: red steps by (0x8E - 0xFF) / 59 = -1, green and blue by 41 / 59 =
        // 0.
        ColourCase{"DefaultFirstBand", 0x0000FF, 0x29298E, 0, 0x0000FF},
        ColourCase{"DefaultLastBand", 0x0000FF, 0x29298E, 59, 0x0000C4},
        ColourCase{"BlackToWhiteLastBandFallsShort", 0x000000, 0xFFFFFF, 59, 0xECECEC},
        // Red 0 -> 0, green 0 -> 59 (step 1), blue 0 -> 118 (step 2): channels keep their place.
        ColourCase{"ChannelsStepApart", 0x000000, 0x763B00, 10, 0x140A00},
        ColourCase{"DescendingStepsTruncateTowardZero", 0xFFFFFF, 0x000000, 1, 0xFBFBFB},
        ColourCase{"EqualEnds", 0x123456, 0x123456, 30, 0x123456}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST(TickerScroll, MovesLeftBySpeedFromTheRightEdge) {
    TickerScroll scroll;
    // The arguments are the control's width, the pixels per tick and the text's width.
    scroll.restart(300, 2, 100);
    EXPECT_EQ(scroll.place(300), 300);
    scroll.tick();
    scroll.tick();
    EXPECT_EQ(scroll.place(300), 296);
}

TEST(TickerScroll, StartsAgainOnceTheTextHasLeftCompletely) {
    TickerScroll scroll;
    scroll.restart(10, 1, 500);
    // A text wider than the control keeps scrolling until its right end passes the left edge.
    for (int i = 0; i < 10 + 499; ++i) {
        scroll.tick();
    }
    // After 509 ticks the text stands at 10 - 509 = -499, so one of its 500 pixels is still
    // inside. The next tick would reach -500, and the text starts again at the right edge.
    EXPECT_EQ(scroll.place(10), -499);
    scroll.tick();
    EXPECT_EQ(scroll.place(10), 10);
}

struct LineCase {
    const char* name;
    QString text;
    QString line;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class TickerLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TickerLine, ShowsOneLineOfPrintableText) {
    EXPECT_EQ(tickerLine(GetParam().text), GetParam().line);
}

// One character short of the limit, so exactly one more UTF-16 unit fits. This puts the cut right
// behind the "b" in one case and inside the surrogate pair in another.
const QString kLong = QString(kTickerMaxLength - 1, QLatin1Char('a'));

INSTANTIATE_TEST_SUITE_P(
    Texts, TickerLine,
    ::testing::Values(
        LineCase{"PlainTextStays", QStringLiteral("Thông báo <b>mới</b>"),
                 QStringLiteral("Thông báo <b>mới</b>")},
        LineCase{"LineBreaksAndTabsBecomeOneSpace", QStringLiteral("one\r\ntwo\tthree\u2028four"),
                 QStringLiteral("one two three four")},
        LineCase{"OtherControlsAreDropped", QStringLiteral("a\x01\x1b[2Jb\x7f\u0090c"),
                 QStringLiteral("a[2Jbc")},
        LineCase{"LongTextIsCut", QString(1000000, QLatin1Char('x')),
                 QString(kTickerMaxLength, QLatin1Char('x'))},
        LineCase{"ControlsDoNotCountTowardsTheLength",
                 QString(10, QChar(0x07)) + kLong + QStringLiteral("bc"),
                 kLong + QStringLiteral("b")},
        // U+1F512 is two UTF-16 units; a cut between them would leave half a character.
        LineCase{"CutNeverSplitsASurrogatePair", kLong + QStringLiteral("\U0001F512"), kLong},
        LineCase{"Empty", QString(), QString()}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
