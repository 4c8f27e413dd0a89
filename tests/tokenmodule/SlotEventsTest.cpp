// Insertion and removal as running applications see them through the module.
#include "tests/tokenmodule/ModuleFixture.h"

#include <chrono>
#include <future>
#include <string>

namespace tokenmoduletest {
namespace {

using SlotEventsTest = ModuleTest;

// Moves tokens in and out of readers while the module is running and checks which events, slots
// and sessions result. Most tests poll through this helper, which presets the slot to 999 so that
// a call which reports nothing can be told from one that writes slot 0. The last two block in
// C_WaitForSlotEvent on another thread and are released by an insertion or by C_Finalize. Order
// matters throughout: a token inserted before C_Initialize is part of the starting state and
// raises no event.
CK_RV poll(CK_FUNCTION_LIST* p11, CK_SLOT_ID& slot) {
    slot = 999;
    return p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
}

// The serial number field is 16 characters padded with blanks and has no terminating zero, so the
// length is given explicitly and the padding stays in the result.
std::string serialOf(const CK_TOKEN_INFO& info) {
    return std::string(reinterpret_cast<const char*>(info.serialNumber), 16);
}

TEST_F(SlotEventsTest, InsertionAndRemovalAreEachReportedOnce) {
    // This creates the token in the store without putting it into a reader, so the module starts
    // with empty readers.
    createToken();
    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(poll(p11_, slot), CKR_NO_EVENT);
    EXPECT_EQ(slot, 999u) << "no slot is written without an event";

    insertToken();
    ASSERT_EQ(poll(p11_, slot), CKR_OK);
    EXPECT_EQ(slot, 0u);
    // The successful poll used the event up, so asking again without a new change gives none.
    EXPECT_EQ(poll(p11_, slot), CKR_NO_EVENT);
    EXPECT_EQ(serialOf(tokenInfo(0)), "TOKEN0001       ");

    removeToken();
    ASSERT_EQ(poll(p11_, slot), CKR_OK);
    EXPECT_EQ(slot, 0u);
    CK_TOKEN_INFO info;
    EXPECT_EQ(p11_->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_PRESENT);
    CK_ULONG count = 9;
    ASSERT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(poll(p11_, slot), CKR_NO_EVENT);
}

TEST_F(SlotEventsTest, TokenPresentAtInitialisationIsNoEvent) {
    startWithToken();
    CK_SLOT_ID slot = 0;
    EXPECT_EQ(poll(p11_, slot), CKR_NO_EVENT);
    CK_ULONG count = 0;
    ASSERT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
}

TEST_F(SlotEventsTest, TokenInSecondReaderIsListedByItsSlot) {
    createToken();
    createToken({}, "TOKEN0002");
    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    insertToken("TOKEN0002", 1);
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(poll(p11_, slot), CKR_OK);
    EXPECT_EQ(slot, 1u);
    CK_SLOT_ID slots[2] = {};
    CK_ULONG count = 2;
    ASSERT_EQ(p11_->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    // The list is packed: its first entry is slot 1, because reader 0 is empty. A position in the
    // list is not a slot number.
    EXPECT_EQ(slots[0], 1u);
    // The count is the array's capacity on the way in and the number of slots on the way out, so
    // it is set to 2 again before each call.
    count = 2;
    ASSERT_EQ(p11_->C_GetSlotList(CK_FALSE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 2u);

    insertToken(kSerial, 0);
    ASSERT_EQ(poll(p11_, slot), CKR_OK);
    EXPECT_EQ(slot, 0u);
    count = 2;
    ASSERT_EQ(p11_->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 2u);
    // With both readers filled the list begins with slot 0, whichever token was inserted first.
    EXPECT_EQ(serialOf(tokenInfo(slots[0])), "TOKEN0001       ");
}

TEST_F(SlotEventsTest, ReinsertionBetweenPollsEndsSessionsAndLogin) {
    startWithToken();
    const CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, kUserPin), CKR_OK);

    // Both steps happen between two polls, so the same serial is in the same reader before and
    // after. Comparing serials alone would miss the change; it must still be reported, and as one
    // event for the slot.
    removeToken();
    insertToken();
    CK_SLOT_ID slot = 0;
    ASSERT_EQ(poll(p11_, slot), CKR_OK);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(poll(p11_, slot), CKR_NO_EVENT);

    CK_SESSION_INFO info;
    // The session died with the removal, so its handle stays invalid although the same token is
    // back.
    EXPECT_EQ(p11_->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
    const CK_SESSION_HANDLE fresh = openSession();
    ASSERT_EQ(p11_->C_GetSessionInfo(fresh, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION) << "the login went with the token";
}

TEST_F(SlotEventsTest, BlockingWaitReturnsWithTheInsertion) {
    createToken();
    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    auto waiter = std::async(std::launch::async, [this] {
        CK_SLOT_ID slot = 999;
        const CK_RV rv = p11_->C_WaitForSlotEvent(0, &slot, nullptr);
        return std::make_pair(rv, slot);
    });
    // Still waiting after 300 ms means the call did not return at once with CKR_NO_EVENT. The
    // insertion comes after that, so it is what ends the wait.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    insertToken();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [rv, slot] = waiter.get();
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(slot, 0u);
}

TEST_F(SlotEventsTest, FinalizeReleasesABlockedWait) {
    createToken();
    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    auto waiter = std::async(std::launch::async, [this] {
        CK_SLOT_ID slot = 0;
        return p11_->C_WaitForSlotEvent(0, &slot, nullptr);
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // C_Finalize runs here while the other thread is still inside the module. It must wake that
    // thread, which then answers that the module is not initialised instead of reporting a slot.
    ASSERT_EQ(p11_->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), CKR_CRYPTOKI_NOT_INITIALIZED);
}

}  // namespace
}  // namespace tokenmoduletest
