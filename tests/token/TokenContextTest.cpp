#include "token/TokenContext.h"

#include "tests/token/SimulatedToken.h"

#include <QString>

#include <atomic>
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

// The module a deployment names is the one every context loads; none named is the vendor's.
TEST_F(TokenContextTest, NamedModuleIsLoadedInsteadOfTheVendors) {
    TokenContext context;
    TokenContext::useModule(QByteArrayLiteral("/nonexistent/libmissing_pkcs11.so"));
    EXPECT_EQ(TokenContext::modulePath(), QByteArray("/nonexistent/libmissing_pkcs11.so"));
    EXPECT_FALSE(context.bind());
    TokenContext::useModule({});
    EXPECT_EQ(TokenContext::modulePath(), QByteArray(NORVANE_MODULE_FILE_NAME));
    ASSERT_TRUE(context.bind());
    EXPECT_TRUE(context.hasVendorExtension());
    context.unbind();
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
    EXPECT_EQ(context.blockUserPin(), BlockPinResult::Locked);
    PinStatus status;
    ASSERT_EQ(context.readPinStatus(status), PinStatusResult::Read);
    EXPECT_EQ(status.userLeft, 0);
    EXPECT_EQ(context.loginUser(kPin), CKR_PIN_LOCKED);
    // Already locked: returns after the first attempt.
    EXPECT_EQ(context.blockUserPin(), BlockPinResult::Locked);
}

TEST_F(TokenContextTest, BlockUserPinGuessesWithinThePinLengthRange) {
    // A token that refuses a PIN of the wrong length before it counts a try.
    qputenv("NORVANE_SIM_PIN_LENGTH_AT_LOGIN", "1");
    const struct {
        const char* serial;
        const char* minimum;
        const char* maximum;
        const char* pin;
    } cases[] = {
        {"LONGPINS", "10", "16", "1111222233"},
        {"SHORTPINS", "4", "6", "1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        const QString serial = QLatin1String(c.serial);
        token.create(serial, QLatin1String(c.pin), QLatin1String(c.pin), 3,
                     {QStringLiteral("--min-pin"), QLatin1String(c.minimum),
                      QStringLiteral("--max-pin"), QLatin1String(c.maximum)});
        token.insert(serial);
        TokenContext context;
        ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
        EXPECT_EQ(context.blockUserPin(), BlockPinResult::Locked);
        PinStatus status;
        ASSERT_EQ(context.readPinStatus(status), PinStatusResult::Read);
        EXPECT_EQ(status.userLeft, 0);
        token.remove(serial);
    }
}

TEST_F(TokenContextTest, ReopeningKeepsOneSessionAndTheLogin) {
    insertToken();
    TokenContext context;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    }
    CK_TOKEN_INFO info{};
    ASSERT_TRUE(context.readTokenInfo(info));
    EXPECT_EQ(info.ulSessionCount, CK_ULONG(1));

    // The context's session is the only one of the token, and the login belongs to the token.
    ASSERT_EQ(context.loginUser(kPin), CKR_OK);
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    CK_SESSION_INFO session{};
    ASSERT_EQ(context.call([&](CK_FUNCTION_LIST& f) {
        return f.C_GetSessionInfo(context.session(), &session);
    }),
              CKR_OK);
    EXPECT_EQ(session.state, CK_STATE(CKS_RW_USER_FUNCTIONS));
}

TEST_F(TokenContextTest, SlowKeyGenerationHoldsOtherContextsOnlyWhenTheModuleCannotLock) {
    const struct {
        const char* name;
        const char* initialisation;  // fault plan for C_Initialize
        bool othersGoOn;
    } cases[] = {
        {"module locks for itself", "", true},
        // CKR_CANT_LOCK for the first initialisation, the one with locking arguments.
        {"module refuses its own locking", "C_Initialize:1=0x1A,", false},
    };
    insertToken();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("NORVANE_SIM_FAULTS",
                QByteArray(c.initialisation) + "C_GenerateKeyPair:*=delay3000");
        TokenContext generating;
        ASSERT_EQ(generating.openSession(), OpenSessionResult::Open);
        ASSERT_EQ(generating.loginUser(kPin), CKR_OK);

        // Set inside the call, so they are seen before the call lets anything else in.
        std::promise<void> entered;
        std::atomic<bool> generated{false};
        auto generation = std::async(std::launch::async, [&] {
            return generating.call([&](CK_FUNCTION_LIST& f) {
                entered.set_value();
                CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
                CK_ULONG bits = 1024;
                CK_ATTRIBUTE publicKey[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
                CK_OBJECT_HANDLE publicHandle = 0;
                CK_OBJECT_HANDLE privateHandle = 0;
                const CK_RV rv = f.C_GenerateKeyPair(generating.session(), &mechanism, publicKey, 1,
                                                     nullptr, 0, &publicHandle, &privateHandle);
                generated = true;
                return rv;
            });
        });
        entered.get_future().wait();

        TokenContext other;
        EXPECT_TRUE(other.bind());
        EXPECT_EQ(!generated, c.othersGoOn);
        CK_TOKEN_INFO info{};
        EXPECT_EQ(other.openSession(), OpenSessionResult::Open);
        EXPECT_TRUE(other.readTokenInfo(info));
        EXPECT_EQ(!generated, c.othersGoOn);
        EXPECT_EQ(generation.get(), CKR_OK);
        generating.unbind();  // the next case initialises the module afresh
    }
}

TEST_F(TokenContextTest, BlockUserPinEndsWhenTheTokenIsRemoved) {
    // Many tries and a slow login, so the token is gone long before the PIN would lock.
    qputenv("NORVANE_SIM_FAULTS", "C_Login:*=delay100");
    insertToken(QStringLiteral("SN0001"), 200);
    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    auto blocking = std::async(std::launch::async, [&] { return context.blockUserPin(); });
    ASSERT_EQ(blocking.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    token.remove(QStringLiteral("SN0001"));
    ASSERT_EQ(blocking.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(blocking.get(), BlockPinResult::TokenGone);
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
