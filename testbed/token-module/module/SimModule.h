#pragma once

#include "testbed/token-module/module/FaultInjector.h"
#include "testbed/token-module/module/ObjectHandles.h"
#include "testbed/token-module/module/SignOperation.h"
#include "testbed/token-module/module/SlotWatcher.h"
#include "testbed/token-module/module/TokenCache.h"
#include "testbed/token-module/store/Store.h"

#include <p11-kit/pkcs11.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace simtoken {

// The simulated token module behind the PKCS#11 exports: slots from the store's readers,
// tokens from its token files, and the process's sessions, logins and object handles. Every
// operation holds one lock; only a blocking wait for a slot event and key generation let go of
// it while they wait, so other threads' calls go on meanwhile (C_Initialize with
// CKF_OS_LOCKING_OK is taken; the module always locks for itself).
class SimModule {
public:
    static SimModule& instance();

    FaultInjector& faults() { return faults_; }
    // What C_GetInfo answers; needs no initialisation.
    static void fillModuleInfo(CK_INFO& info);

    CK_RV initialize(CK_VOID_PTR args);
    CK_RV finalize(CK_VOID_PTR reserved);
    CK_RV getInfo(CK_INFO_PTR info);
    CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count);
    CK_RV getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info);
    CK_RV getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info);
    CK_RV waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved);
    CK_RV getMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count);
    CK_RV getMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info);

    CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE_PTR session);
    CK_RV closeSession(CK_SESSION_HANDLE session);
    CK_RV closeAllSessions(CK_SLOT_ID slot);
    CK_RV getSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info);

    CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin,
                CK_ULONG pinLength);
    CK_RV logout(CK_SESSION_HANDLE session);
    CK_RV initPin(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength);
    CK_RV setPin(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
                 CK_UTF8CHAR_PTR newPin, CK_ULONG newLength);

    CK_RV createObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                       CK_OBJECT_HANDLE_PTR object);
    CK_RV destroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
    CK_RV getAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                            CK_ATTRIBUTE_PTR attributes, CK_ULONG count);
    CK_RV findObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count);
    CK_RV findObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG maxCount,
                      CK_ULONG_PTR count);
    CK_RV findObjectsFinal(CK_SESSION_HANDLE session);
    CK_RV generateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                          CK_ATTRIBUTE_PTR publicTemplate, CK_ULONG publicCount,
                          CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                          CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey);

    CK_RV signInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key);
    CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength,
               CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);
    CK_RV signUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLength);
    CK_RV signFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);

    // Random bytes from OpenSSL's generator; PKCS#11 clients expect a token to give them.
    CK_RV generateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length);

    // The vendor extension.
    CK_RV getPinStatus(CK_SLOT_ID slot, unsigned char* record);
    CK_RV getSlotCount(CK_ULONG_PTR count);

private:
    enum class Login { None, User, SecurityOfficer };

    struct SessionObject {
        CK_SESSION_HANDLE owner = 0;
        ObjectRecord record;
    };

    // What the process keeps for the token in one slot, until the token leaves.
    struct SlotState {
        Login login = Login::None;
        std::vector<SessionObject> sessionObjects;
    };

    struct Session {
        CK_SLOT_ID slot = 0;
        CK_FLAGS flags = 0;
        bool finding = false;
        std::vector<CK_OBJECT_HANDLE> found;
        std::size_t nextFound = 0;
        std::unique_ptr<SignOperation> signing;

        bool readWrite() const { return (flags & CKF_RW_SESSION) != 0; }
    };

    // An object a session can see, with where it lives.
    struct ObjectView {
        const ObjectRecord* record = nullptr;
        const ObjectKey* key = nullptr;
    };

    SimModule() = default;

    // Session objects have ids of their own, unique in the process.
    static ObjectKey sessionObjectKey(std::uint64_t id) { return {std::string(), 0, id, true}; }

    void refreshSlots();
    void closeSessionsOf(CK_SLOT_ID slot);
    void closeSession(std::map<CK_SESSION_HANDLE, Session>::iterator it);
    // The token in a valid slot, or null when there is none or it cannot be read.
    const TokenRecord* tokenIn(CK_SLOT_ID slot);
    // Checks initialisation and the handle; refreshes the slots first.
    CK_RV findSession(CK_SESSION_HANDLE handle, Session*& session);
    // findSession, and the session's token as stored now.
    CK_RV findSessionWithToken(CK_SESSION_HANDLE handle, Session*& session,
                               const TokenRecord*& token);
    // Checks initialisation and that the slot is a reader; refreshes the slots first.
    CK_RV enterSlot(CK_SLOT_ID slot);
    // Null when the handle names no object the session may see.
    ObjectView findObject(const Session& session, const TokenRecord& token,
                          CK_OBJECT_HANDLE handle);
    bool visible(const Session& session, const ObjectRecord& object) const;
    // Checks that the session may make or remove the object.
    CK_RV checkWriteAccess(const Session& session, bool tokenObject, bool privateObject) const;
    // Changes the session's token on disk and takes over the result.
    CK_RV changeToken(const Session& session, const std::function<CK_RV(TokenRecord&)>& change);
    CK_OBJECT_HANDLE storeSessionObject(const Session& session, CK_SESSION_HANDLE owner,
                                        ObjectRecord record);
    CK_RV finishSigning(Session& session, const unsigned char* data, std::size_t size,
                        CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength);
    void endOperations(CK_SLOT_ID slot);
    static void fillPinState(const PinState& pin, CK_FLAGS& flags, bool securityOfficer);

    std::mutex mutex_;
    std::condition_variable slotEvent_;
    bool initialized_ = false;
    // Read at C_Initialize from NORVANE_SIM_PIN_LENGTH_AT_LOGIN: a login with a PIN outside the
    // token's length range answers CKR_PIN_LEN_RANGE without spending a try, as some tokens do.
    bool loginChecksPinLength_ = false;
    std::uint64_t generation_ = 0;  // changes with every C_Finalize
    std::unique_ptr<Store> store_;
    SlotWatcher watcher_;
    TokenCache tokens_;
    std::map<CK_SLOT_ID, SlotState> slots_;
    std::map<CK_SESSION_HANDLE, Session> sessions_;
    CK_SESSION_HANDLE nextSession_ = 1;
    ObjectHandles handles_;
    std::uint64_t nextSessionObjectId_ = 1;
    FaultInjector faults_;
};

}  // namespace simtoken
