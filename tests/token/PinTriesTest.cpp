#include "token/PinTries.h"

#include <gtest/gtest.h>

namespace {

QString textName(TextId id) {
    if (id == TextId::PinTriesLeft) {
        return QStringLiteral("T950 %d");
    }
    return QStringLiteral("T%1").arg(int(id));
}

struct Case {
    const char* name;
    PinTries tries;
    bool finalTry;
    bool locked;
    QString text;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class PinTriesCase : public ::testing::TestWithParam<Case> {};

TEST_P(PinTriesCase, KnowsTheFinalTryAndTellsTheHolder) {
    const Case& c = GetParam();
    EXPECT_EQ(c.tries.finalTry(), c.finalTry);
    EXPECT_EQ(c.tries.locked(), c.locked);
    EXPECT_EQ(pinTriesText(c.tries, textName), c.text);
}

constexpr CK_FLAGS kLow = CKF_USER_PIN_COUNT_LOW;
constexpr CK_FLAGS kFinal = CKF_USER_PIN_FINAL_TRY;
constexpr CK_FLAGS kLocked = CKF_USER_PIN_LOCKED;
// Flags of the SO PIN and of the token itself say nothing about the user PIN.
constexpr CK_FLAGS kOthers = CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED | CKF_SO_PIN_COUNT_LOW |
                             CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;

INSTANTIATE_TEST_SUITE_P(
    Sources, PinTriesCase,
    ::testing::Values(
        Case{"VendorCountSeveral", PinTries::fromCount(5), false, false, QStringLiteral("T950 5")},
        Case{"VendorCountTwo", PinTries::fromCount(2), false, false, QStringLiteral("T950 2")},
        Case{"VendorCountOne", PinTries::fromCount(1), true, false, QStringLiteral("T951")},
        Case{"VendorCountZeroIsLocked", PinTries::fromCount(0), false, true,
             QStringLiteral("T953")},
        Case{"NoFlagsKnowNothing", PinTries::fromTokenFlags(0), false, false, QString()},
        Case{"OtherFlagsKnowNothing", PinTries::fromTokenFlags(kOthers), false, false, QString()},
        Case{"CountLow", PinTries::fromTokenFlags(kLow | kOthers), false, false,
             QStringLiteral("T952")},
        Case{"FinalTry", PinTries::fromTokenFlags(kFinal), true, false, QStringLiteral("T951")},
        Case{"FinalTryWithCountLow", PinTries::fromTokenFlags(kFinal | kLow), true, false,
             QStringLiteral("T951")},
        Case{"LockedOutranksTheOthers", PinTries::fromTokenFlags(kLocked | kFinal | kLow), false,
             true, QStringLiteral("T953")},
        Case{"NothingRead", PinTries{}, false, false, QString()}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
