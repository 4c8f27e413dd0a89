#include "token/TokenContext.h"

#include "tests/token/SimulatedToken.h"

#include <QString>

#include <future>

namespace {

const QByteArray kPin("11112222");
const QByteArray kSoPin("99998888");

QString serialOf(const CK_TOKEN_INFO& info) {
    return QString::fromLatin1(reinterpret_cast<const char*>(info.serialNumber),
                               sizeof info.serialNumber)
        .trimmed();
}

class TokenContextTest : public ::testing::Test {
protected:
    void insertToken(const QString& serial = QStringLiteral("SN0001"), int tries = 5) {
        token.create(serial, QString::fromLatin1(kPin), QString::fromLatin1(kSoPin), tries);
        token.insert(serial);
    }

    SimulatedToken token;
};

TEST_F(TokenContextTest, SecondBindReleasesTheFirstAndSucceeds) {
    TokenContext context;
    ASSERT_TRUE(context.bind());
    EXPECT_TRUE(context.bind());
    EXPECT_TRUE(context.isBound());
    context.unbind();
    EXPECT_FALSE(context.isBound());
}

TEST_F(TokenContextTest, NoTokenLeavesTheSessionAlone) {
    TokenContext context;
    EXPECT_EQ(context.openSession(), OpenSessionResult::NoToken);
    EXPECT_EQ(context.session(), CK_SESSION_HANDLE(0));
    PinStatus status;
    EXPECT_EQ(context.readPinStatus(status), PinStatusResult::NoToken);
}

TEST_F(TokenContextTest, TwoTokensOpenOnTheFirstListedSlot) {
    token.create(QStringLiteral("SECOND"), QString::fromLatin1(kPin), QString::fromLatin1(kSoPin));
    token.create(QStringLiteral("FIRST"), QString::fromLatin1(kPin), QString::fromLatin1(kSoPin));
    token.insert(QStringLiteral("SECOND"), 1);
    token.insert(QStringLiteral("FIRST"), 0);

    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    CK_TOKEN_INFO info{};
    ASSERT_TRUE(context.readTokenInfo(info));
    EXPECT_EQ(serialOf(info), QStringLiteral("FIRST"));
}

TEST_F(TokenContextTest, LoginIsSharedByEveryContext) {
    insertToken();
    TokenContext first;
    TokenContext second;
    ASSERT_EQ(first.openSession(), OpenSessionResult::Open);
    ASSERT_EQ(second.openSession(), OpenSessionResult::Open);
    EXPECT_EQ(first.loginUser(kPin), CKR_OK);
    // loginUser logs out first, so an existing login is only reported by a direct second login.
    CK_RV again = second.call([&](CK_FUNCTION_LIST& f) {
        return f.C_Login(second.session(), CKU_USER, (CK_UTF8CHAR_PTR)kPin.data(), kPin.size());
    });
    EXPECT_EQ(again, CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(second.loginUser(kPin), CKR_OK);
}

TEST_F(TokenContextTest, WrongPinsSpendTriesUntilLocked) {
    insertToken(QStringLiteral("SN0001"), 3);
    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    PinStatus status;
    ASSERT_EQ(context.readPinStatus(status), PinStatusResult::Read);
    EXPECT_EQ(status.userLeft, 3);
    EXPECT_EQ(status.soLeft, 3);

    EXPECT_EQ(context.loginUser("00000000"), CKR_PIN_INCORRECT);
    ASSERT_EQ(context.readPinStatus(status), PinStatusResult::Read);
    EXPECT_EQ(status.userLeft, 2);

    EXPECT_EQ(context.loginUser(kPin), CKR_OK);  // a right PIN restores the count
    ASSERT_EQ(context.readPinStatus(status), PinStatusResult::Read);
    EXPECT_EQ(status.userLeft, 3);

    for (int i = 0; i < 3; ++i) {
        context.loginUser("00000000");
    }
    EXPECT_EQ(context.loginUser(kPin), CKR_PIN_LOCKED);
    ASSERT_EQ(context.readPinStatus(status), PinStatusResult::Read);
    EXPECT_EQ(status.userLeft, 0);
}

TEST_F(TokenContextTest, ChangeUserPin) {
    insertToken();
    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    EXPECT_EQ(context.changeUserPin("00000000", "33334444"), CKR_PIN_INCORRECT);
    EXPECT_EQ(context.changeUserPin(kPin, "1"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(context.changeUserPin(kPin, "33334444"), CKR_OK);
    EXPECT_EQ(context.loginUser("33334444"), CKR_OK);
}

TEST_F(TokenContextTest, ResetUserPinWithTheSoPin) {
    insertToken(QStringLiteral("SN0001"), 2);
    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    context.loginUser("00000000");
    context.loginUser("00000000");
    ASSERT_EQ(context.loginUser(kPin), CKR_PIN_LOCKED);

    EXPECT_EQ(context.resetUserPin("00000000", "55556666"), ResetPinResult::SoLoginFailed);
    EXPECT_EQ(context.resetUserPin(kSoPin, "55556666"), ResetPinResult::Done);
    EXPECT_EQ(context.loginUser("55556666"), CKR_OK);
}

TEST_F(TokenContextTest, ChangeSoPin) {
    insertToken();
    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    EXPECT_EQ(context.changeSoPin("00000000", "77776666"), CK_RV(1));
    EXPECT_EQ(context.changeSoPin(kSoPin, "77776666"), CKR_OK);
    // The SO stays logged in after a change; the next change logs out before its own login.
    EXPECT_EQ(context.changeSoPin("77776666", "12121212"), CKR_OK);
    // resetUserPin counts the SO login still active as logged in.
    EXPECT_EQ(context.resetUserPin("12121212", "55556666"), ResetPinResult::Done);
    EXPECT_EQ(context.loginUser("55556666"), CKR_OK);
}

TEST_F(TokenContextTest, BlockUserPinLocksTheToken) {
    insertToken(QStringLiteral("SN0001"), 4);
    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    context.blockUserPin();
    PinStatus status;
    ASSERT_EQ(context.readPinStatus(status), PinStatusResult::Read);
    EXPECT_EQ(status.userLeft, 0);
    EXPECT_EQ(context.loginUser(kPin), CKR_PIN_LOCKED);
    context.blockUserPin();  // already locked: returns after the first attempt
}

TEST_F(TokenContextTest, BlockUserPinEndsWhenTheTokenIsRemoved) {
    // Many tries and a slow login, so the token is gone long before the PIN would lock.
    qputenv("NORVANE_SIM_FAULTS", "C_Login:*=delay100");
    insertToken(QStringLiteral("SN0001"), 200);
    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    auto blocking = std::async(std::launch::async, [&] { context.blockUserPin(); });
    ASSERT_EQ(blocking.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    token.remove(QStringLiteral("SN0001"));
    EXPECT_EQ(blocking.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(TokenContextTest, UnboundContextRefusesCalls) {
    TokenContext context;
    CK_TOKEN_INFO info{};
    EXPECT_FALSE(context.readTokenInfo(info));
    PinStatus status;
    EXPECT_EQ(context.readPinStatus(status), PinStatusResult::ListingFailed);
    EXPECT_FALSE(context.logout());
    EXPECT_EQ(context.loginUser(kPin), CKR_CRYPTOKI_NOT_INITIALIZED);
}

}  // namespace
