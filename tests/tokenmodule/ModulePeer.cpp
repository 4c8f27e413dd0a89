// A second process using the module on the same store, for the tests of what processes see
// of each other's changes. Prints the module's answer as "rv=0x..." and, for count, "count=N".
//   tokenmodule_peer login PIN
//   tokenmodule_peer count
//   tokenmodule_peer generate CONTAINER PIN
#include "token/VendorExtension.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Loads the token module into a process of its own, opens one read/write session on the first slot
// holding a token, runs a single command there and prints the answer. Every helper calls through
// this one pointer, which main fills before any of them runs. Commands that need the user log in
// first, while count stays logged out and so counts what a logged-out session can find.
CK_FUNCTION_LIST* p11 = nullptr;

CK_RV openFirstSession(CK_SESSION_HANDLE& session) {
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    // There is room for one slot, so a second token present makes this call fail instead of
    // picking one. With no token it succeeds with a count of zero, which the next test turns into
    // an error.
    CK_RV rv = p11->C_GetSlotList(CK_TRUE, &slot, &count);
    if (rv == CKR_OK && count == 0) {
        rv = CKR_TOKEN_NOT_PRESENT;
    }
    return rv != CKR_OK ? rv
                        : p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                             nullptr, &session);
}

CK_RV login(CK_SESSION_HANDLE session, const char* pin) {
    return p11->C_Login(session, CKU_USER,
                        reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                        std::strlen(pin));
}

CK_RV count(CK_SESSION_HANDLE session) {
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE tmpl = {CKA_TOKEN, &yes, sizeof yes};
    CK_RV rv = p11->C_FindObjectsInit(session, &tmpl, 1);
    CK_ULONG total = 0;
    CK_OBJECT_HANDLE objects[16];
    CK_ULONG found = 0;
    // Handles come in batches of 16 until an empty batch: 20 objects arrive as 16, 4 and 0. A
    // failure ends the loop and stays in rv.
    while (rv == CKR_OK && (rv = p11->C_FindObjects(session, objects, 16, &found)) == CKR_OK &&
           found > 0) {
        total += found;
    }
    // Its result is dropped, so rv still tells how the search went.
    p11->C_FindObjectsFinal(session);
    std::printf("count=%lu\n", total);
    return rv;
}

CK_RV generate(CK_SESSION_HANDLE session, const std::string& container) {
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE publicTemplate[] = {
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_MODULUS_BITS, &bits, sizeof bits},
        {CKA_CONTAINER_NAME, const_cast<char*>(container.data()), container.size()}};
    CK_ATTRIBUTE privateTemplate[] = {
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_CONTAINER_NAME, const_cast<char*>(container.data()), container.size()}};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    return p11->C_GenerateKeyPair(session, &mechanism, publicTemplate, 3, privateTemplate, 2,
                                  &publicKey, &privateKey);
}

}  // namespace

// Status 2 means that the module could not be used or the command was wrong. A refusal by the
// module still exits with 0, so the caller must read the rv line.
int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    void* module = dlopen(NORVANE_MODULE_FILE_NAME, RTLD_NOW);
    auto getList = module != nullptr
                       ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))
                       : nullptr;
    if (getList == nullptr || getList(&p11) != CKR_OK || p11->C_Initialize(nullptr) != CKR_OK) {
        std::fprintf(stderr, "cannot use the module\n");
        return 2;
    }
    CK_SESSION_HANDLE session = 0;
    CK_RV rv = openFirstSession(session);
    if (rv == CKR_OK && command == "login" && argc == 3) {
        rv = login(session, argv[2]);
    } else if (rv == CKR_OK && command == "count" && argc == 2) {
        rv = count(session);
    } else if (rv == CKR_OK && command == "generate" && argc == 4) {
        rv = login(session, argv[3]);
        // A refused login is itself the answer, and no key is made.
        rv = rv == CKR_OK ? generate(session, argv[2]) : rv;
    } else if (rv == CKR_OK) {
        std::fprintf(stderr, "usage: tokenmodule_peer login PIN | count | generate NAME PIN\n");
        return 2;
    }
    std::printf("rv=0x%lx\n", rv);
    p11->C_Finalize(nullptr);
    return 0;
}
