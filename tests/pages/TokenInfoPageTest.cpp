#include "pages/CTokenInfo.h"

#include "tests/pages/QtApplication.h"
#include "tests/token/SimulatedToken.h"

#include <gtest/gtest.h>

namespace {

QString textName(TextId id) {
    return QStringLiteral("T%1").arg(int(id));
}

class TokenInfoPage : public WithQtApplication, public ::testing::Test {
protected:
    void createToken(const QString& label) {
        token.run({QStringLiteral("create"), QStringLiteral("SN0001"), QStringLiteral("--label"),
                   label, QStringLiteral("--pin"), QStringLiteral("11112222"),
                   QStringLiteral("--so-pin"), QStringLiteral("99998888"),
                   QStringLiteral("--min-pin"), QStringLiteral("6"), QStringLiteral("--max-pin"),
                   QStringLiteral("12")});
        token.insert(QStringLiteral("SN0001"));
    }

    SimulatedToken token;
    CTokenInfo page{textName};
};

TEST_F(TokenInfoPage, ShowingReadsTheTokenAndHidingEmptiesTheValues) {
    createToken(QStringLiteral("Holder token"));
    page.show();
    EXPECT_EQ(page.value(TextId::TokenLabelLabel), QStringLiteral("Holder token"));
    EXPECT_EQ(page.value(TextId::SerialNumberLabel), QStringLiteral("SN0001"));
    EXPECT_EQ(page.value(TextId::MinPinLengthLabel), QStringLiteral("6"));
    EXPECT_EQ(page.value(TextId::MaxPinLengthLabel), QStringLiteral("12"));
    EXPECT_FALSE(page.value(TextId::TotalMemoryLabel).isEmpty());
    EXPECT_FALSE(page.value(TextId::FreeMemoryLabel).isEmpty());
    EXPECT_TRUE(page.value(TextId::HardwareVersionLabel).contains(u'.'));
    EXPECT_TRUE(page.value(TextId::FirmwareVersionLabel).contains(u'.'));
    EXPECT_EQ(page.value(TextId::PinLabel), QStringLiteral("T950"));  // the count, as text 950 has

    page.hide();
    EXPECT_TRUE(page.value(TextId::TokenLabelLabel).isEmpty());
    EXPECT_TRUE(page.value(TextId::SerialNumberLabel).isEmpty());
}

TEST_F(TokenInfoPage, EveryShowReadsTheTokenAgain) {
    createToken(QStringLiteral("Holder token"));
    page.show();
    page.hide();
    token.remove(QStringLiteral("SN0001"));
    page.show();
    EXPECT_TRUE(page.value(TextId::TokenLabelLabel).isEmpty());
    EXPECT_TRUE(page.value(TextId::SerialNumberLabel).isEmpty());
}

TEST_F(TokenInfoPage, ThirtyTwoByteLabelIsShownEmpty) {
    createToken(QString(32, u'L'));
    page.show();
    EXPECT_TRUE(page.value(TextId::TokenLabelLabel).isEmpty());
    EXPECT_EQ(page.value(TextId::SerialNumberLabel), QStringLiteral("SN0001"));
}

TEST_F(TokenInfoPage, BlankLabelShowsOneBlank) {
    createToken(QStringLiteral("   "));
    page.show();
    EXPECT_EQ(page.value(TextId::TokenLabelLabel), QStringLiteral(" "));
}

}  // namespace
