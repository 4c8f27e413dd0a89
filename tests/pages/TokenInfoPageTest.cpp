/*
 * Shows the token information page against a simulated token and checks what its labels and
 * history list display. The page takes its values from the token when shown and empties them when
 * hidden, so the tests change the token or the history between a hide and a show. Texts are
 * replaced by their numbers, while the history rows are compared with their real wording. A
 * temporary home keeps the history file away from the user's own.
 */
#include "pages/AuthorityHistory.h"
#include "pages/CTokenInfo.h"

#include "tests/pages/QtApplication.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/token/SimulatedToken.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Turns a text into its number, so that the expectations name the text chosen and do not depend on
// its wording: text 950 becomes "T950".
QString textName(TextId id) {
    return QStringLiteral("T%1").arg(int(id));
}

class TokenInfoPage : public WithQtApplication, public ::testing::Test {
protected:
    // Creating a token does not yet make it present; insert does that as a second step. The PIN
    // limits 6 and 12 and the serial number are fixed here because the tests look for them on the
    // page.
    void createToken(const QString& label) {
        token.run({QStringLiteral("create"), QStringLiteral("SN0001"), QStringLiteral("--label"),
                   label, QStringLiteral("--pin"), QStringLiteral("11112222"),
                   QStringLiteral("--so-pin"), QStringLiteral("99998888"),
                   QStringLiteral("--min-pin"), QStringLiteral("6"), QStringLiteral("--max-pin"),
                   QStringLiteral("12")});
        token.insert(QStringLiteral("SN0001"));
    }

    // The page reads the history from the private directory.
    SettingsTestSupport::TemporaryHome home;
    SimulatedToken token;
    // Declared last, so the home and the token exist before the page and outlive it.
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
    // Removed while the page is hidden. Values kept from the first show would appear again on the
    // second, so empty ones prove a new reading.
    token.remove(QStringLiteral("SN0001"));
    page.show();
    EXPECT_TRUE(page.value(TextId::TokenLabelLabel).isEmpty());
    EXPECT_TRUE(page.value(TextId::SerialNumberLabel).isEmpty());
}

TEST_F(TokenInfoPage, ThirtyTwoByteLabelIsShownEmpty) {
    // 32 bytes fill the label field and leave no blank at its end. The serial number is checked as
    // well, to tell this case from a token that could not be read.
    createToken(QString(32, u'L'));
    page.show();
    EXPECT_TRUE(page.value(TextId::TokenLabelLabel).isEmpty());
    EXPECT_EQ(page.value(TextId::SerialNumberLabel), QStringLiteral("SN0001"));
}

TEST_F(TokenInfoPage, BlankLabelShowsOneBlank) {
    // Trailing blanks are cut, but a label made of nothing else keeps one and is not shown as
    // empty.
    createToken(QStringLiteral("   "));
    page.show();
    EXPECT_EQ(page.value(TextId::TokenLabelLabel), QStringLiteral(" "));
}

// What the authority did shows below the values, the latest first, read anew on every show.
TEST_F(TokenInfoPage, ShowsTheAuthoritysHistoryLatestFirst) {
    createToken(QStringLiteral("Holder token"));
    const QDateTime start(QDate(2026, 12, 1), QTime(8, 0));
    // The entries are appended oldest first, so the page has to reverse them: the entry of the
    // next day, 02-12-2026, is expected in row 0.
    ASSERT_TRUE(AuthorityHistory::append({start, AuthorityCommand::Lock, AuthorityOutcome::Done}));
    ASSERT_TRUE(AuthorityHistory::append(
        {start.addDays(1), AuthorityCommand::Unlock, AuthorityOutcome::SoPinRefused}));
    page.show();
    const auto* history = page.findChild<QTreeWidget*>(QStringLiteral("authorityHistory"));
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->topLevelItemCount(), 2);
    EXPECT_EQ(history->topLevelItem(0)->text(0), QStringLiteral("02-12-2026 08:00:00"));
    EXPECT_EQ(history->topLevelItem(0)->text(1), QStringLiteral("Unlock with a new PIN"));
    EXPECT_EQ(history->topLevelItem(0)->text(2), QStringLiteral("Failed: the SO PIN was refused"));
    EXPECT_EQ(history->topLevelItem(1)->text(1), QStringLiteral("Lock the PIN"));
    EXPECT_EQ(history->topLevelItem(1)->text(2), QStringLiteral("Done"));

    // The same tree widget serves the second show, so the pointer found earlier remains in use.
    // The third entry must arrive at the top without the first two being listed twice.
    page.hide();
    ASSERT_TRUE(AuthorityHistory::append(
        {start.addDays(2), AuthorityCommand::Installation, AuthorityOutcome::Done}));
    page.show();
    EXPECT_EQ(history->topLevelItemCount(), 3);
    EXPECT_EQ(history->topLevelItem(0)->text(1), QStringLiteral("Install a certificate"));
}

}  // namespace
