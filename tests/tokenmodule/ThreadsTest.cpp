// Several threads in the module at once, as the application's window and watch threads are.
#include "tests/tokenmodule/ModuleFixture.h"

#include <atomic>
#include <thread>

namespace tokenmoduletest {
namespace {

using ThreadsTest = ModuleTest;

// Four workers each run 25 rounds of open, log in, find, sign and close, 100 sessions in all,
// while a poller asks for slot events and the main thread inserts and removes a second token.
// Threads only count failures; the check comes once, after all of them have ended.
TEST_F(ThreadsTest, ConcurrentSessionsSignAndPollWithoutErrors) {
    createToken();
    createToken({}, "TOKEN0002");
    insertToken();
    CK_C_INITIALIZE_ARGS args{};
    // Tells the module that several threads will call it and that it may lock with the system's
    // own primitives.
    args.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(p11_->C_Initialize(&args), CKR_OK);
    {
        const CK_SESSION_HANDLE session = openSession();
        ASSERT_EQ(login(session, kUserPin), CKR_OK);
        CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_ULONG bits = 1024;
        // Token objects outlive the session that made them, so every worker can find the key.
        CK_ATTRIBUTE publicTemplate[] = {attr(CKA_TOKEN, kTrue),
                                         {CKA_MODULUS_BITS, &bits, sizeof bits}};
        CK_ATTRIBUTE privateTemplate[] = {attr(CKA_TOKEN, kTrue)};
        CK_OBJECT_HANDLE publicKey = 0;
        CK_OBJECT_HANDLE privateKey = 0;
        ASSERT_EQ(p11_->C_GenerateKeyPair(session, &mechanism, publicTemplate, 2, privateTemplate,
                                          1, &publicKey, &privateKey),
                  CKR_OK);
    }

    std::atomic<int> failures{0};
    std::atomic<bool> running{true};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                CK_SESSION_HANDLE session = 0;
                if (p11_->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                        &session) != CKR_OK) {
                    ++failures;
                    // No session was opened, so there is none to close.
                    continue;
                }
                // Login belongs to the application, not to one session, so a worker may find the
                // user logged in already.
                const CK_RV loggedIn = login(session, kUserPin);
                CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
                CK_ATTRIBUTE tmpl = attr(CKA_CLASS, keyClass);
                CK_OBJECT_HANDLE key = 0;
                CK_ULONG found = 0;
                CK_MECHANISM mechanism = {CKM_SHA1_RSA_PKCS, nullptr, 0};
                CK_BYTE data[] = "threads";
                // A 1024-bit RSA signature is exactly 128 bytes long.
                CK_BYTE signature[128];
                CK_ULONG size = sizeof signature;
                // The chain stops at the first step that fails, so a round adds at most one
                // failure.
                const bool ok =
                    (loggedIn == CKR_OK || loggedIn == CKR_USER_ALREADY_LOGGED_IN) &&
                    p11_->C_FindObjectsInit(session, &tmpl, 1) == CKR_OK &&
                    p11_->C_FindObjects(session, &key, 1, &found) == CKR_OK && found == 1 &&
                    p11_->C_FindObjectsFinal(session) == CKR_OK &&
                    p11_->C_SignInit(session, &mechanism, key) == CKR_OK &&
                    p11_->C_Sign(session, data, sizeof data, signature, &size) == CKR_OK;
                // The login of one thread holds for all while any session stays open.
                if (!ok) {
                    ++failures;
                }
                p11_->C_CloseSession(session);
            }
        });
    }
    std::thread poller([&] {
        while (running) {
            CK_SLOT_ID slot = 0;
            const CK_RV rv = p11_->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
            CK_TOKEN_INFO info;
            // No event is the normal answer to a poll that does not block. Slot 0 must keep giving
            // its token information while the other token comes and goes.
            if ((rv != CKR_OK && rv != CKR_NO_EVENT) || p11_->C_GetTokenInfo(0, &info) != CKR_OK) {
                ++failures;
            }
        }
    });
    insertToken("TOKEN0002");
    removeToken("TOKEN0002");
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Cleared only after the workers are done, so polling overlaps all their rounds. The join then
    // ends the last use of the locals the threads hold by reference.
    running = false;
    poller.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace tokenmoduletest
