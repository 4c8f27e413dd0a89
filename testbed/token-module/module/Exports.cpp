// The C entry points of the module. Each one counts towards the fault plan, then hands the call
// to SimModule; no C++ exception leaves through here.
#include "testbed/token-module/module/SimModule.h"
#include "token/VendorExtension.h"

#include <new>
#include <string_view>

// C linkage keeps the names unmangled, and default visibility keeps them in the dynamic symbol
// table even when the rest is built hidden, so a caller can find them with dlsym.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using simtoken::SimModule;

// The fault plan goes by the name given here, so it must be the entry point's own. The instance is
// fetched inside the try, so an exception from creating it becomes a return code too. With
// noexcept, an exception that still got out would end the process.
template <typename Fn>
CK_RV guarded(std::string_view function, Fn&& call) noexcept {
    try {
        // A code from the fault plan is the answer, and the call behind it does not run: with an
        // error injected for C_Login, SimModule::login never sees the PIN.
        if (const auto injected = SimModule::instance().faults().apply(function)) {
            return *injected;
        }
        return call();
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

// Used only inside the callables given to guarded, so that what it throws is caught there.
SimModule& module() {
    return SimModule::instance();
}

}  // namespace

// A function the token does not offer still counts towards the fault plan.
#define SIM_NOT_SUPPORTED(name, params)                                                       \
    SIM_EXPORT CK_RV name params {                                                            \
        return guarded(#name, [] { return static_cast<CK_RV>(CKR_FUNCTION_NOT_SUPPORTED); }); \
    }

// The arguments go on to SimModule as they came, here and in most functions below, so null
// pointers and bad handles are its business. Only E_GetModuleInfo and the two functions that hand
// out a list check a pointer themselves.
SIM_EXPORT CK_RV C_Initialize(CK_VOID_PTR args) {
    return guarded("C_Initialize", [&] { return module().initialize(args); });
}

SIM_EXPORT CK_RV C_Finalize(CK_VOID_PTR reserved) {
    return guarded("C_Finalize", [&] { return module().finalize(reserved); });
}

SIM_EXPORT CK_RV C_GetInfo(CK_INFO_PTR info) {
    return guarded("C_GetInfo", [&] { return module().getInfo(info); });
}

// Declared ahead because of a circle: functionList needs the address of this function, and its
// definition further down needs functionList.
SIM_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

SIM_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    return guarded("C_GetSlotList",
                   [&] { return module().getSlotList(tokenPresent, list, count); });
}

SIM_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    return guarded("C_GetSlotInfo", [&] { return module().getSlotInfo(slot, info); });
}

SIM_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    return guarded("C_GetTokenInfo", [&] { return module().getTokenInfo(slot, info); });
}

SIM_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list,
                                    CK_ULONG_PTR count) {
    return guarded("C_GetMechanismList",
                   [&] { return module().getMechanismList(slot, list, count); });
}

SIM_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type,
                                    CK_MECHANISM_INFO_PTR info) {
    return guarded("C_GetMechanismInfo",
                   [&] { return module().getMechanismInfo(slot, type, info); });
}

// The macro turns its first argument into the name for the fault plan, here "C_InitToken", so a
// planned fault can still replace CKR_FUNCTION_NOT_SUPPORTED. The parameters have no names because
// none is read.
SIM_NOT_SUPPORTED(C_InitToken, (CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR))

SIM_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    return guarded("C_InitPIN", [&] { return module().initPin(session, pin, length); });
}

SIM_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
                          CK_UTF8CHAR_PTR newPin, CK_ULONG newLength) {
    // Old and new PIN are pairs of the same types, so the compiler would not notice a swap. Each
    // goes with its length, and no closing zero is counted on here.
    return guarded("C_SetPIN",
                   [&] { return module().setPin(session, oldPin, oldLength, newPin, newLength); });
}

// The application pointer and the notify callback have no names and go nowhere: SimModule gets
// only the slot, the flags and the place for the handle, so it cannot call the caller back.
SIM_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                               CK_SESSION_HANDLE_PTR session) {
    return guarded("C_OpenSession", [&] { return module().openSession(slot, flags, session); });
}

SIM_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE session) {
    return guarded("C_CloseSession", [&] { return module().closeSession(session); });
}

SIM_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slot) {
    return guarded("C_CloseAllSessions", [&] { return module().closeAllSessions(slot); });
}

SIM_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    return guarded("C_GetSessionInfo", [&] { return module().getSessionInfo(session, info); });
}

SIM_NOT_SUPPORTED(C_GetOperationState, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_SetOperationState,
                  (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE))

SIM_EXPORT CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin,
                         CK_ULONG length) {
    return guarded("C_Login", [&] { return module().login(session, userType, pin, length); });
}

SIM_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE session) {
    return guarded("C_Logout", [&] { return module().logout(session); });
}

SIM_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes,
                                CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    return guarded("C_CreateObject",
                   [&] { return module().createObject(session, attributes, count, object); });
}

// A caller can make objects through C_CreateObject and C_GenerateKeyPair alone, as copying, secret
// key generation, unwrapping and derivation are refused.
SIM_NOT_SUPPORTED(C_CopyObject, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                                 CK_OBJECT_HANDLE_PTR))

SIM_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    return guarded("C_DestroyObject", [&] { return module().destroyObject(session, object); });
}

SIM_NOT_SUPPORTED(C_GetObjectSize, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR))

SIM_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                     CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    return guarded("C_GetAttributeValue",
                   [&] { return module().getAttributeValue(session, object, attributes, count); });
}

// Attributes can be read but not changed through this interface, so an object needs its final
// values in the template it is created from.
SIM_NOT_SUPPORTED(C_SetAttributeValue,
                  (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG))

SIM_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes,
                                   CK_ULONG count) {
    // A search takes three calls, and its progress is not kept in this layer. Each call counts
    // under its own name, so a fault can strike C_FindObjects after C_FindObjectsInit has
    // succeeded.
    return guarded("C_FindObjectsInit",
                   [&] { return module().findObjectsInit(session, attributes, count); });
}

SIM_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects,
                               CK_ULONG maxCount, CK_ULONG_PTR count) {
    return guarded("C_FindObjects",
                   [&] { return module().findObjects(session, objects, maxCount, count); });
}

SIM_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) {
    return guarded("C_FindObjectsFinal", [&] { return module().findObjectsFinal(session); });
}

// Encryption, decryption and digests are refused from the first call on, whatever the session
// handle, so a caller that needs a separate hash has to compute it outside the token.
SIM_NOT_SUPPORTED(C_EncryptInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
SIM_NOT_SUPPORTED(C_Encrypt, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_EncryptUpdate,
                  (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_EncryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_DecryptInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
SIM_NOT_SUPPORTED(C_Decrypt, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_DecryptUpdate,
                  (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_DecryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_DigestInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR))
SIM_NOT_SUPPORTED(C_Digest, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_DigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
SIM_NOT_SUPPORTED(C_DigestKey, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
SIM_NOT_SUPPORTED(C_DigestFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))

SIM_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                            CK_OBJECT_HANDLE key) {
    // The mechanism and the key are given only here; C_Sign, C_SignUpdate and C_SignFinal carry
    // just the session, so the module has to find both again from that handle.
    return guarded("C_SignInit", [&] { return module().signInit(session, mechanism, key); });
}

SIM_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLength,
                        CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    return guarded("C_Sign", [&] {
        return module().sign(session, data, dataLength, signature, signatureLength);
    });
}

SIM_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length) {
    return guarded("C_SignUpdate", [&] { return module().signUpdate(session, part, length); });
}

SIM_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                             CK_ULONG_PTR signatureLength) {
    return guarded("C_SignFinal",
                   [&] { return module().signFinal(session, signature, signatureLength); });
}

// Signatures can be made but not checked here: a caller has to verify them with the public key in
// its own code.
SIM_NOT_SUPPORTED(C_SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
SIM_NOT_SUPPORTED(C_SignRecover,
                  (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_VerifyInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
SIM_NOT_SUPPORTED(C_Verify, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG))
SIM_NOT_SUPPORTED(C_VerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
SIM_NOT_SUPPORTED(C_VerifyFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
SIM_NOT_SUPPORTED(C_VerifyRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
SIM_NOT_SUPPORTED(C_VerifyRecover,
                  (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_DigestEncryptUpdate,
                  (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_DecryptDigestUpdate,
                  (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_SignEncryptUpdate,
                  (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_DecryptVerifyUpdate,
                  (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_GenerateKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,
                                  CK_OBJECT_HANDLE_PTR))

SIM_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                   CK_ATTRIBUTE_PTR publicTemplate, CK_ULONG publicCount,
                                   CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                                   CK_OBJECT_HANDLE_PTR publicKey,
                                   CK_OBJECT_HANDLE_PTR privateKey) {
    return guarded("C_GenerateKeyPair", [&] {
        // The public and private halves have the same types, so swapped templates or handles would
        // compile. The order must follow generateKeyPair: template and count of the public key,
        // then of the private key, then the two handles.
        return module().generateKeyPair(session, mechanism, publicTemplate, publicCount,
                                        privateTemplate, privateCount, publicKey, privateKey);
    });
}

SIM_NOT_SUPPORTED(C_WrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE,
                              CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
SIM_NOT_SUPPORTED(C_UnwrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                                CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
SIM_NOT_SUPPORTED(C_DeriveKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE,
                                CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
SIM_NOT_SUPPORTED(C_SeedRandom, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))

SIM_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length) {
    return guarded("C_GenerateRandom",
                   [&] { return module().generateRandom(session, data, length); });
}

SIM_NOT_SUPPORTED(C_GetFunctionStatus, (CK_SESSION_HANDLE))
SIM_NOT_SUPPORTED(C_CancelFunction, (CK_SESSION_HANDLE))

SIM_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved) {
    // This call may wait for a slot to change, depending on the flags. guarded takes no lock of
    // its own around it, and the fault plan is asked once, before the wait begins.
    return guarded("C_WaitForSlotEvent",
                   [&] { return module().waitForSlotEvent(flags, slot, reserved); });
}

namespace {

// The E_ functions in this namespace have internal linkage and are not exported; callers reach
// them through the pointers in auxFunctionList. They pass through guarded as well, so they too
// count towards the fault plan.
CK_RV E_GetModuleInfo(CK_INFO_PTR info) {
    return guarded("E_GetModuleInfo", [&] {
        // Checked here because the pointer is dereferenced below. Both returns are cast to CK_RV
        // so that the lambda has one return type, whatever type the constants have.
        if (info == nullptr) {
            return static_cast<CK_RV>(CKR_ARGUMENTS_BAD);
        }
        SimModule::fillModuleInfo(*info);
        return static_cast<CK_RV>(CKR_OK);
    });
}

CK_RV E_GetSlotCount(CK_ULONG_PTR count) {
    return guarded("E_GetSlotCount", [&] { return module().getSlotCount(count); });
}

// As a parameter the array is only a pointer: the size tells the caller how much room to give, but
// the compiler does not enforce it.
CK_RV E_GetPinStatus(CK_SLOT_ID slot, unsigned char record[NORVANE_PIN_STATUS_SIZE]) {
    return guarded("E_GetPinStatus", [&] { return module().getPinStatus(slot, record); });
}

// The entries are matched by position, in the order CK_FUNCTION_LIST declares them.
// C_EncryptUpdate and C_DecryptUpdate share a signature, so swapping them would compile and send
// callers to the wrong function. Refused functions have their stubs here, so no entry is null. The
// table is not const because callers get a pointer to non-const.
CK_FUNCTION_LIST functionList = {
    {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR},
    C_Initialize,
    C_Finalize,
    C_GetInfo,
    C_GetFunctionList,
    C_GetSlotList,
    C_GetSlotInfo,
    C_GetTokenInfo,
    C_GetMechanismList,
    C_GetMechanismInfo,
    C_InitToken,
    C_InitPIN,
    C_SetPIN,
    C_OpenSession,
    C_CloseSession,
    C_CloseAllSessions,
    C_GetSessionInfo,
    C_GetOperationState,
    C_SetOperationState,
    C_Login,
    C_Logout,
    C_CreateObject,
    C_CopyObject,
    C_DestroyObject,
    C_GetObjectSize,
    C_GetAttributeValue,
    C_SetAttributeValue,
    C_FindObjectsInit,
    C_FindObjects,
    C_FindObjectsFinal,
    C_EncryptInit,
    C_Encrypt,
    C_EncryptUpdate,
    C_EncryptFinal,
    C_DecryptInit,
    C_Decrypt,
    C_DecryptUpdate,
    C_DecryptFinal,
    C_DigestInit,
    C_Digest,
    C_DigestUpdate,
    C_DigestKey,
    C_DigestFinal,
    C_SignInit,
    C_Sign,
    C_SignUpdate,
    C_SignFinal,
    C_SignRecoverInit,
    C_SignRecover,
    C_VerifyInit,
    C_Verify,
    C_VerifyUpdate,
    C_VerifyFinal,
    C_VerifyRecoverInit,
    C_VerifyRecover,
    C_DigestEncryptUpdate,
    C_DecryptDigestUpdate,
    C_SignEncryptUpdate,
    C_DecryptVerifyUpdate,
    C_GenerateKey,
    C_GenerateKeyPair,
    C_WrapKey,
    C_UnwrapKey,
    C_DeriveKey,
    C_SeedRandom,
    C_GenerateRandom,
    C_GetFunctionStatus,
    C_CancelFunction,
    C_WaitForSlotEvent,
};

// Matched by position like the list above. The table has static storage, so the pointer given out
// stays valid as long as the module is loaded.
E_AUX_FUNCTION_LIST auxFunctionList = {
    {1, 0},
    E_GetModuleInfo,
    E_GetSlotCount,
    E_GetPinStatus,
};

}  // namespace

// Does not ask whether C_Initialize has run, as a caller needs the list to get there. An injected
// fault returns before *list is written and leaves the caller's pointer as it was.
SIM_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    return guarded("C_GetFunctionList", [&] {
        if (list == nullptr) {
            return static_cast<CK_RV>(CKR_ARGUMENTS_BAD);
        }
        *list = &functionList;
        return static_cast<CK_RV>(CKR_OK);
    });
}

// This function has no place in functionList, so a caller looks it up in the library by name. A
// null list gives CKR_ARGUMENTS_BAD, and nothing is written.
SIM_EXPORT CK_RV E_GetAuxFunctionList(E_AUX_FUNCTION_LIST_PTR_PTR list) {
    return guarded("E_GetAuxFunctionList", [&] {
        if (list == nullptr) {
            return static_cast<CK_RV>(CKR_ARGUMENTS_BAD);
        }
        *list = &auxFunctionList;
        return static_cast<CK_RV>(CKR_OK);
    });
}
