// Faults on demand, from the environment and from the store's control file.
#include "tests/tokenmodule/ModuleFixture.h"

#include <chrono>

namespace tokenmoduletest {
namespace {

using FaultsTest = ModuleTest;

TEST_F(FaultsTest, EnvironmentPlanAnswersForTheNamedCalls) {
    ::setenv("NORVANE_SIM_FAULTS", "C_Login:2=0x30, C_GetSlotList:1-2=6, E_GetPinStatus:3+=0x54",
             1);
    // A rule names a function, the calls it applies to and the answer: 2 is the second call alone,
    // 1-2 the first two, and 3+ the third and all later ones. Functions are counted separately.
    startWithToken();
    const CK_SESSION_HANDLE session = openSession();
    EXPECT_EQ(login(session, kUserPin), CKR_OK);
    // Without the logout the next login would meet a user who is already logged in. The failed
    // second login does no work, so the third can succeed.
    ASSERT_EQ(p11_->C_Logout(session), CKR_OK);
    EXPECT_EQ(login(session, kUserPin), CKR_DEVICE_ERROR);
    EXPECT_EQ(login(session, kUserPin), CKR_OK);

    CK_ULONG count = 0;
    EXPECT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_FUNCTION_FAILED);
    EXPECT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_FUNCTION_FAILED);
    EXPECT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);

    unsigned char record[8];
    EXPECT_EQ(aux_->E_GetPinStatus(0, record), CKR_OK);
    EXPECT_EQ(aux_->E_GetPinStatus(0, record), CKR_OK);
    EXPECT_EQ(aux_->E_GetPinStatus(0, record), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(aux_->E_GetPinStatus(0, record), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(FaultsTest, NewPlanCountsAfresh) {
    startWithToken();
    CK_TOKEN_INFO info;
    // Made before the plan exists, so it does not count: the next call is number 1 for the new
    // rule and fails.
    ASSERT_EQ(p11_->C_GetTokenInfo(0, &info), CKR_OK);
    ::setenv("NORVANE_SIM_FAULTS", "C_GetTokenInfo:1=0xE0", 1);
    EXPECT_EQ(p11_->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(p11_->C_GetTokenInfo(0, &info), CKR_OK);
}

TEST_F(FaultsTest, DelayedCallTakesItsTimeAndThenDoesItsWork) {
    ::setenv("NORVANE_SIM_FAULTS", "C_WaitForSlotEvent:*=delay300", 1);
    createToken();
    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    // Inserting after C_Initialize gives the module an event to report.
    insertToken();
    const auto start = std::chrono::steady_clock::now();
    CK_SLOT_ID slot = 9;
    EXPECT_EQ(p11_->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    // The call does not block by itself, so the wait must come from the plan. The real work
    // follows it, which replaces the 9 in slot with 0.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(slot, 0u);

    ::setenv("NORVANE_SIM_FAULTS", "C_WaitForSlotEvent:*=delay100+0x30", 1);
    EXPECT_EQ(p11_->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_DEVICE_ERROR);
}

TEST_F(FaultsTest, ControlFileReachesARunningModule) {
    startWithToken();
    // The text after the hash sign is a comment within the rule. The module is already running and
    // must pick up the change without a restart.
    ASSERT_EQ(tokensim(store_, {"faults", "C_OpenSession:1=0x32 # device removed"}).status, 0);
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(p11_->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
              CKR_DEVICE_REMOVED);
    EXPECT_EQ(p11_->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);

    ASSERT_EQ(tokensim(store_, {"faults", "C_CloseSession:*=0x5"}).status, 0);
    // The planned answer takes the place of the work, so the session stays open and can still be
    // closed once the faults are cleared.
    EXPECT_EQ(p11_->C_CloseSession(session), CKR_GENERAL_ERROR);
    ASSERT_EQ(tokensim(store_, {"faults", "--clear"}).status, 0);
    EXPECT_EQ(p11_->C_CloseSession(session), CKR_OK);
}

TEST_F(FaultsTest, UnreadablePlanIsReportedAndIgnored) {
    ::setenv("NORVANE_SIM_FAULTS", "C_Login:1=0x30,C_NoSuchCall:1=5", 1);
    // Capturing has to begin before the module starts, or the message about the plan could be
    // missed.
    testing::internal::CaptureStderr();
    startWithToken();
    const CK_SESSION_HANDLE session = openSession();
    // One bad rule discards the whole plan: the valid C_Login rule would otherwise make this first
    // login fail.
    EXPECT_EQ(login(session, kUserPin), CKR_OK);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("NORVANE_SIM_FAULTS: bad fault rule \"C_NoSuchCall:1=5\""),
              std::string::npos)
        << messages;
}

}  // namespace
}  // namespace tokenmoduletest
