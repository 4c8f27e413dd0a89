// Callers' mistakes get the PKCS#11 answer for them, never a crash.
#include "tests/tokenmodule/ModuleFixture.h"

#include <functional>

namespace tokenmoduletest {
namespace {

using BadInputTest = ModuleTest;
using Call = std::function<CK_RV(CK_FUNCTION_LIST*, E_AUX_FUNCTION_LIST*)>;

// One row of a table of calls. The function tables are passed in when the row runs, so the lambdas
// need not capture the fixture; the name is printed to identify a failing row.
struct CallCase {
    const char* name;
    Call call;
    CK_RV expected;
};

TEST_F(BadInputTest, CallsBeforeInitialisationAreRefused) {
    // The token is already in its reader, so the refusals can only come from the missing
    // C_Initialize and not from an empty slot.
    createToken();
    insertToken();
    CK_ULONG count = 0;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
    CK_TOKEN_INFO info;
    unsigned char record[8];
    // C_Login is given a made-up session and no PIN, and still has to report the missing
    // initialisation: that check comes before those of handles and arguments.
    const CallCase cases[] = {
        {"C_Finalize", [](auto* p, auto*) { return p->C_Finalize(nullptr); },
         CKR_CRYPTOKI_NOT_INITIALIZED},
        {"C_GetSlotList",
         [&](auto* p, auto*) { return p->C_GetSlotList(CK_TRUE, nullptr, &count); },
         CKR_CRYPTOKI_NOT_INITIALIZED},
        {"C_GetTokenInfo", [&](auto* p, auto*) { return p->C_GetTokenInfo(0, &info); },
         CKR_CRYPTOKI_NOT_INITIALIZED},
        {"C_OpenSession",
         [&](auto* p, auto*) {
             return p->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
         },
         CKR_CRYPTOKI_NOT_INITIALIZED},
        {"C_Login", [](auto* p, auto*) { return p->C_Login(1, CKU_USER, nullptr, 0); },
         CKR_CRYPTOKI_NOT_INITIALIZED},
        {"C_WaitForSlotEvent",
         [&](auto* p, auto*) { return p->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr); },
         CKR_CRYPTOKI_NOT_INITIALIZED},
        {"E_GetPinStatus", [&](auto*, auto* e) { return e->E_GetPinStatus(0, record); },
         CKR_CRYPTOKI_NOT_INITIALIZED},
    };
    for (const CallCase& c : cases) {
        EXPECT_EQ(c.call(p11_, aux_), c.expected) << c.name;
    }
    CK_INFO moduleInfo;
    EXPECT_EQ(aux_->E_GetModuleInfo(&moduleInfo), CKR_OK) << "needs no initialisation";
    EXPECT_EQ(moduleInfo.cryptokiVersion.major, 2);
}

TEST_F(BadInputTest, InitialisationArgumentsAreChecked) {
    // Asking for operating system locking without supplying callbacks is accepted.
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(p11_->C_Initialize(&args), CKR_OK);
    EXPECT_EQ(p11_->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    ASSERT_EQ(p11_->C_Finalize(nullptr), CKR_OK);
    // The first C_Finalize ended the initialised state, so a second one is an error and not a
    // harmless repeat.
    EXPECT_EQ(p11_->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);

    const auto createMutex = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
    const auto useMutex = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
    // PKCS#11 wants all four mutex callbacks or none, so one alone is a bad argument.
    CK_C_INITIALIZE_ARGS some{};
    some.CreateMutex = createMutex;
    EXPECT_EQ(p11_->C_Initialize(&some), CKR_ARGUMENTS_BAD);
    // All four callbacks without CKF_OS_LOCKING_OK mean that the module must use the caller's
    // mutexes, which this one refuses. Setting the flag further down lets it use the system's own
    // locks, and the same callbacks are then accepted.
    CK_C_INITIALIZE_ARGS all{createMutex, useMutex, useMutex, useMutex, 0, nullptr};
    EXPECT_EQ(p11_->C_Initialize(&all), CKR_CANT_LOCK);
    // pReserved has to be null; the address of the structure itself is just a convenient non-null
    // value.
    CK_C_INITIALIZE_ARGS reserved{};
    reserved.pReserved = &reserved;
    EXPECT_EQ(p11_->C_Initialize(&reserved), CKR_ARGUMENTS_BAD);
    all.flags = CKF_OS_LOCKING_OK;
    // Success here also shows that the refused attempts left the module uninitialised; otherwise
    // this would answer CKR_CRYPTOKI_ALREADY_INITIALIZED.
    EXPECT_EQ(p11_->C_Initialize(&all), CKR_OK);
}

TEST_F(BadInputTest, NullPointersAndUnknownHandlesAreRefused) {
    startWithToken();
    const CK_SESSION_HANDLE session = openSession();
    // These must stay values the module does not hand out as handles in this test, or the rows for
    // unknown handles would hit real ones.
    constexpr CK_SESSION_HANDLE kNoSession = 0x7777;
    constexpr CK_OBJECT_HANDLE kNoObject = 0x8888;
    CK_ULONG count = 0;
    CK_OBJECT_HANDLE found[1];
    CK_BYTE buffer[256];
    // The mechanism is a valid one for signing, so in the C_SignInit row the unknown key is what
    // gets reported.
    CK_MECHANISM mechanism = {CKM_SHA1_RSA_PKCS, nullptr, 0};
    CK_ATTRIBUTE label = {CKA_LABEL, nullptr, 0};
    // The rows share one session and run in order, so none may change its state: no login succeeds
    // and no search starts, which the rows for logout without login and for searching without
    // C_FindObjectsInit depend on. Slot 0 holds the token, slot 1 is an empty reader and slot 8 is
    // out of range. A null count pointer is reported ahead of the missing search, and unsupported
    // functions say so whatever handle they get.
    const CallCase cases[] = {
        {"GetSlotList", [](auto* p, auto*) { return p->C_GetSlotList(CK_TRUE, nullptr, nullptr); },
         CKR_ARGUMENTS_BAD},
        {"GetSlotInfo", [](auto* p, auto*) { return p->C_GetSlotInfo(0, nullptr); },
         CKR_ARGUMENTS_BAD},
        {"GetTokenInfo", [](auto* p, auto*) { return p->C_GetTokenInfo(0, nullptr); },
         CKR_ARGUMENTS_BAD},
        {"GetInfo", [](auto* p, auto*) { return p->C_GetInfo(nullptr); }, CKR_ARGUMENTS_BAD},
        {"OpenSession",
         [](auto* p, auto*) {
             return p->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr);
         },
         CKR_ARGUMENTS_BAD},
        {"Login", [=](auto* p, auto*) { return p->C_Login(session, CKU_USER, nullptr, 4); },
         CKR_ARGUMENTS_BAD},
        {"FindObjects", [=](auto* p, auto*) { return p->C_FindObjectsInit(session, nullptr, 2); },
         CKR_ARGUMENTS_BAD},
        {"WaitForSlotEvent",
         [](auto* p, auto*) { return p->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr); },
         CKR_ARGUMENTS_BAD},
        {"PinStatus", [](auto*, auto* e) { return e->E_GetPinStatus(0, nullptr); },
         CKR_ARGUMENTS_BAD},
        {"SlotCount", [](auto*, auto* e) { return e->E_GetSlotCount(nullptr); }, CKR_ARGUMENTS_BAD},
        {"SlotOutOfRange",
         [&](auto* p, auto*) { return p->C_GetMechanismList(8, nullptr, &count); },
         CKR_SLOT_ID_INVALID},
        {"PinStatusOfEmptySlot", [&](auto*, auto* e) { return e->E_GetPinStatus(1, buffer); },
         CKR_TOKEN_NOT_PRESENT},
        {"SessionOnEmptySlot",
         [](auto* p, auto*) {
             // A real place for the handle is passed, so that the empty slot is the one mistake in
             // the call.
             CK_SESSION_HANDLE s = 0;
             return p->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
         },
         CKR_TOKEN_NOT_PRESENT},
        {"ParallelSession",
         [](auto* p, auto*) {
             CK_SESSION_HANDLE s = 0;
             // The flags lack CKF_SERIAL_SESSION, which PKCS#11 requires for every session.
             return p->C_OpenSession(0, 0, nullptr, nullptr, &s);
         },
         CKR_SESSION_PARALLEL_NOT_SUPPORTED},
        {"CloseUnknownSession", [](auto* p, auto*) { return p->C_CloseSession(kNoSession); },
         CKR_SESSION_HANDLE_INVALID},
        {"LoginUnknownSession",
         [](auto* p, auto*) {
             // The PIN pointer and length are in order here, which leaves the unknown session as
             // the error to report.
             return p->C_Login(kNoSession, CKU_USER, (CK_UTF8CHAR_PTR) "1234", 4);
         },
         CKR_SESSION_HANDLE_INVALID},
        {"FindUnknownSession",
         [](auto* p, auto*) { return p->C_FindObjectsInit(kNoSession, nullptr, 0); },
         CKR_SESSION_HANDLE_INVALID},
        {"ReadUnknownObject",
         [&](auto* p, auto*) { return p->C_GetAttributeValue(session, kNoObject, &label, 1); },
         CKR_OBJECT_HANDLE_INVALID},
        {"DestroyUnknownObject",
         [=](auto* p, auto*) { return p->C_DestroyObject(session, kNoObject); },
         CKR_OBJECT_HANDLE_INVALID},
        {"SignWithUnknownKey",
         [&](auto* p, auto*) { return p->C_SignInit(session, &mechanism, kNoObject); },
         CKR_KEY_HANDLE_INVALID},
        {"FindWithoutCount",
         [&](auto* p, auto*) { return p->C_FindObjects(session, found, 1, nullptr); },
         CKR_ARGUMENTS_BAD},
        {"FindWithoutInit",
         [&](auto* p, auto*) { return p->C_FindObjects(session, found, 1, &count); },
         CKR_OPERATION_NOT_INITIALIZED},
        {"FindFinalWithoutInit", [=](auto* p, auto*) { return p->C_FindObjectsFinal(session); },
         CKR_OPERATION_NOT_INITIALIZED},
        {"UnknownUserType",
         [=](auto* p, auto*) { return p->C_Login(session, 7, (CK_UTF8CHAR_PTR) "1234", 4); },
         CKR_USER_TYPE_INVALID},
        {"LogoutWithoutLogin", [=](auto* p, auto*) { return p->C_Logout(session); },
         CKR_USER_NOT_LOGGED_IN},
        {"Encrypt",
         [&](auto* p, auto*) { return p->C_EncryptInit(session, &mechanism, kNoObject); },
         CKR_FUNCTION_NOT_SUPPORTED},
        {"InitToken", [](auto* p, auto*) { return p->C_InitToken(0, nullptr, 0, nullptr); },
         CKR_FUNCTION_NOT_SUPPORTED},
        {"SetAttributeValue",
         [&](auto* p, auto*) { return p->C_SetAttributeValue(session, kNoObject, &label, 1); },
         CKR_FUNCTION_NOT_SUPPORTED},
    };
    // EXPECT lets the loop go on after a wrong answer, so a single run shows all failing rows.
    for (const CallCase& c : cases) {
        EXPECT_EQ(c.call(p11_, aux_), c.expected) << c.name;
    }
}

TEST_F(BadInputTest, ShortListsGetTheNeededLength) {
    createToken();
    createToken({}, "TOKEN0002");
    insertToken();
    insertToken("TOKEN0002");
    // startWithToken is not used because it would initialise the module with just one token
    // inserted.
    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    // The sevens mark untouched entries: with room for one slot announced, the second must still
    // be 7 after the call.
    CK_SLOT_ID slots[2] = {7, 7};
    // The count goes in as the room available and comes back as the number needed, here 1 in and 2
    // out.
    CK_ULONG count = 1;
    EXPECT_EQ(p11_->C_GetSlotList(CK_TRUE, slots, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(slots[1], 7u);
    CK_MECHANISM_TYPE mechanisms[8];
    // The same rule for mechanisms: room for 2 is offered and 4 comes back. That value is passed
    // on unchanged to the next call, which then succeeds because the array has 8 places.
    count = 2;
    EXPECT_EQ(p11_->C_GetMechanismList(0, mechanisms, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 4u);
    ASSERT_EQ(p11_->C_GetMechanismList(0, mechanisms, &count), CKR_OK);
    CK_MECHANISM_INFO info;
    // Each listed mechanism must also be accepted by C_GetMechanismInfo, so the two functions have
    // to agree on what is supported.
    for (CK_ULONG i = 0; i < count; ++i) {
        ASSERT_EQ(p11_->C_GetMechanismInfo(0, mechanisms[i], &info), CKR_OK);
        EXPECT_EQ(info.ulMinKeySize, 1024u);
        EXPECT_EQ(info.ulMaxKeySize, 2048u);
    }
    EXPECT_EQ(p11_->C_GetMechanismInfo(0, CKM_AES_CBC, &info), CKR_MECHANISM_INVALID);
    CK_ULONG readers = 0;
    EXPECT_EQ(aux_->E_GetSlotCount(&readers), CKR_OK);
    EXPECT_EQ(readers, 2u);
}

}  // namespace
}  // namespace tokenmoduletest
