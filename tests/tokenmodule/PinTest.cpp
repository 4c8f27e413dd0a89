// PIN counters, flags, login states and PIN changes.
#include "tests/tokenmodule/ModuleFixture.h"

#include <fstream>
#include <iterator>

namespace tokenmoduletest {
namespace {

using PinTest = ModuleTest;

// Spends, restores and changes PINs through the module and compares three views of the result: the
// return code, the token flags and the counters of `pinStatus`. Those counters come as SO maximum,
// SO tries left, user maximum, user tries left, so index 1 and index 3 are the ones that move.
// Each test first creates its token with the limits it needs and then opens a session, read-only
// where `openSession` gets false. This mask picks the user PIN bits out of the token flags, so
// that unrelated bits do not disturb an exact comparison.
constexpr CK_FLAGS kUserPinFlags =
    CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;

TEST_F(PinTest, WrongPinsRunTheCounterDownThroughTheFlagsToLocked) {
    startWithToken({"--tries", "3", "--so-tries", "5"});
    const CK_SESSION_HANDLE session = openSession();
    EXPECT_EQ(pinStatus(), (std::vector<int>{5, 5, 3, 3}));
    EXPECT_EQ(tokenInfo().flags & kUserPinFlags, 0u);

    struct Step {
        CK_RV answer;
        CK_FLAGS flags;
        int left;
    };
    // One row per wrong login, starting from 3 tries. With 2 left the count is low; with 1 left
    // the final-try bit joins it; at 0 the locked bit replaces both. The fourth login is answered
    // as locked and leaves the counter at 0 instead of going below.
    const Step steps[] = {
        {CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW, 2},
        {CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, 1},
        {CKR_PIN_INCORRECT, CKF_USER_PIN_LOCKED, 0},
        {CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED, 0},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(login(session, "9999"), step.answer);
        EXPECT_EQ(tokenInfo().flags & kUserPinFlags, step.flags);
        EXPECT_EQ(pinStatus()[3], step.left);
    }
    EXPECT_EQ(login(session, kUserPin), CKR_PIN_LOCKED) << "the right PIN does not unlock";
    // The user maximum stays 3 and both SO numbers stay 5: wrong user PINs touch one counter
    // alone.
    EXPECT_EQ(pinStatus(), (std::vector<int>{5, 5, 3, 0}));
}

TEST_F(PinTest, RightPinGivesEveryTryBack) {
    startWithToken({"--tries", "5"});
    const CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, "0000"), CKR_PIN_INCORRECT);
    // A login with a PIN of impossible length gets the same answer as any wrong PIN and costs a
    // try, so the counter goes from 5 to 4 to 3. CKR_PIN_LEN_RANGE is kept for setting a new PIN.
    ASSERT_EQ(login(session, "123"), CKR_PIN_INCORRECT) << "a PIN of the wrong length is wrong";
    EXPECT_EQ(pinStatus()[3], 3);
    ASSERT_EQ(login(session, kUserPin), CKR_OK);
    EXPECT_EQ(pinStatus()[3], 5);
    EXPECT_EQ(tokenInfo().flags & kUserPinFlags, 0u);
}

TEST_F(PinTest, SoPinCounterAndFlagsFollowWrongSoLogins) {
    startWithToken({"--so-tries", "2"});
    const CK_SESSION_HANDLE session = openSession();
    EXPECT_EQ(login(session, "00000000", CKU_SO), CKR_PIN_INCORRECT);
    // Of 2 tries one is left, which is already the final one. The second wrong login locks the SO
    // PIN, and the right PIN is then refused as well.
    EXPECT_EQ(pinStatus()[1], 1);
    EXPECT_NE(tokenInfo().flags & CKF_SO_PIN_FINAL_TRY, 0u);
    EXPECT_EQ(login(session, "00000000", CKU_SO), CKR_PIN_INCORRECT);
    EXPECT_NE(tokenInfo().flags & CKF_SO_PIN_LOCKED, 0u);
    EXPECT_EQ(login(session, kSoPin, CKU_SO), CKR_PIN_LOCKED);
}

TEST_F(PinTest, LoginBelongsToTheTokenAndEndsWithTheLastSession) {
    startWithToken();
    const CK_SESSION_HANDLE first = openSession();
    // The second session is read-only. It shares the login made through the first, which its state
    // below shows, and later it stands in the way of the SO login.
    const CK_SESSION_HANDLE second = openSession(0, false);
    ASSERT_EQ(login(first, kUserPin), CKR_OK);
    EXPECT_EQ(login(second, kUserPin), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(login(second, kSoPin, CKU_SO), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    CK_SESSION_INFO info;
    ASSERT_EQ(p11_->C_GetSessionInfo(second, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);

    // Logging out through either session ends the login for both, so the first session then has
    // nothing left to log out of.
    ASSERT_EQ(p11_->C_Logout(second), CKR_OK);
    EXPECT_EQ(p11_->C_Logout(first), CKR_USER_NOT_LOGGED_IN);
    // PKCS #11 has no read-only state for the security officer, so this login is refused while any
    // read-only session is open. Closing the second session clears the way.
    EXPECT_EQ(login(first, kSoPin, CKU_SO), CKR_SESSION_READ_ONLY_EXISTS);
    ASSERT_EQ(p11_->C_CloseSession(second), CKR_OK);
    ASSERT_EQ(login(first, kSoPin, CKU_SO), CKR_OK);
    EXPECT_EQ(login(first, kUserPin), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);

    // This was the last open session, so the SO login ends with it and the next session starts as
    // public without a C_Logout.
    ASSERT_EQ(p11_->C_CloseSession(first), CKR_OK);
    const CK_SESSION_HANDLE third = openSession();
    ASSERT_EQ(p11_->C_GetSessionInfo(third, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
}

TEST_F(PinTest, SecurityOfficerResetsALockedUserPin) {
    // With a single try allowed, one wrong login locks the user PIN at once.
    startWithToken({"--tries", "1"});
    const CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, "0000"), CKR_PIN_INCORRECT);
    ASSERT_EQ(pinStatus()[3], 0);

    const std::string newPin = "24680";
    // C_InitPIN needs the security officer logged in; an open read-write session alone is not
    // enough.
    EXPECT_EQ(initPin(session, newPin), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(login(session, kSoPin, CKU_SO), CKR_OK);
    EXPECT_EQ(initPin(session, "12"), CKR_PIN_LEN_RANGE);
    ASSERT_EQ(initPin(session, newPin), CKR_OK);
    ASSERT_EQ(p11_->C_Logout(session), CKR_OK);
    // The reset gives back the maximum, which is 1 here. The old PIN is now wrong and spends that
    // one try, so even the new PIN meets a locked counter afterwards.
    EXPECT_EQ(pinStatus()[3], 1);
    EXPECT_EQ(login(session, kUserPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(pinStatus()[3], 0);
    EXPECT_EQ(login(session, newPin), CKR_PIN_LOCKED);
}

// One C_SetPIN call and its aftermath, on a token with 4 tries and PINs of 4 to 8 characters.
struct SetPinCase {
    const char* name;
    std::string oldPin;
    std::string newPin;
    CK_RV expected;
    int userTriesLeft;
    const char* pinAfter;  // the PIN that logs in afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct, so it must stay in the same namespace as the type.
void PrintTo(const SetPinCase& c, std::ostream* out) {
    *out << c.name;
}

class SetPinTest : public ModuleTest, public ::testing::WithParamInterface<SetPinCase> {};

TEST_P(SetPinTest, ChangesTheUserPinWithoutLogin) {
    const SetPinCase& c = GetParam();
    startWithToken({"--tries", "4", "--min-pin", "4", "--max-pin", "8"});
    const CK_SESSION_HANDLE session = openSession();
    EXPECT_EQ(setPin(session, c.oldPin, c.newPin), c.expected);
    // The counter is read before the login below, because a right login restores every try and
    // would hide one that was spent.
    EXPECT_EQ(pinStatus()[3], c.userTriesLeft);
    EXPECT_EQ(login(session, c.pinAfter), CKR_OK);
}

// The new PINs of 3 and 9 characters lie one outside the range 4 to 8, and the accepted one has
// the full 8. A refused length leaves the counter at 4, while a wrong old PIN takes it to 3. The
// last argument turns the case names into test names, so they must hold letters, digits or
// underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetPinTest,
    ::testing::Values(
        SetPinCase{"Changed", kUserPin, "55667788", CKR_OK, 4, "55667788"},
        SetPinCase{"WrongOldPinSpendsATry", "4321", "5566", CKR_PIN_INCORRECT, 3, kUserPin},
        SetPinCase{"NewPinTooShort", kUserPin, "556", CKR_PIN_LEN_RANGE, 4, kUserPin},
        SetPinCase{"NewPinTooLong", kUserPin, "556677889", CKR_PIN_LEN_RANGE, 4, kUserPin}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PinTest, SecurityOfficerChangesTheSoPin) {
    startWithToken();
    const CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, kSoPin, CKU_SO), CKR_OK);
    const std::string newPin = "11223344";
    // While the security officer is logged in, C_SetPIN changes the SO PIN. The logout that
    // follows is needed so that the old and the new PIN can each be tried in a fresh login.
    ASSERT_EQ(setPin(session, kSoPin, newPin), CKR_OK);
    ASSERT_EQ(p11_->C_Logout(session), CKR_OK);
    EXPECT_EQ(login(session, kSoPin, CKU_SO), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(session, newPin, CKU_SO), CKR_OK);
    ASSERT_EQ(p11_->C_Logout(session), CKR_OK);
    EXPECT_EQ(login(session, kUserPin), CKR_OK) << "the user PIN stays";
}

TEST_F(PinTest, ReadOnlySessionCannotChangeAPin) {
    startWithToken();
    const CK_SESSION_HANDLE session = openSession(0, false);
    // The old PIN is right and the new one is acceptable, so the kind of session is what decides.
    EXPECT_EQ(setPin(session, kUserPin, "5566"), CKR_SESSION_READ_ONLY);
}

TEST_F(PinTest, StoreKeepsNoPinInTheClear) {
    startWithToken();
    const CK_SESSION_HANDLE session = openSession();
    const std::string newPin = "Secret77";
    // Setting the PIN through the module makes it write the token file again, so the search covers
    // a PIN stored by a change as well as the SO PIN stored at creation.
    ASSERT_EQ(setPin(session, kUserPin, newPin), CKR_OK);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store_.path())) {
        // The walk also yields the folders, which have no content to search.
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content.find(newPin), std::string::npos) << entry.path();
        EXPECT_EQ(content.find(kSoPin), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace tokenmoduletest
