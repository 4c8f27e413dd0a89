#pragma once

#include "token/VendorExtension.h"

#include <QByteArray>
#include <QByteArrayView>

#include <mutex>
#include <vector>

// Result of TokenContext::openSession.
enum class OpenSessionResult : quint8 {
    Open = 0,
    NotBound = 1,       // module not bound, or counting the slots failed
    NoToken = 2,        // no slot holds a token
    OutOfMemory = 3,    // no memory for the slot list
    ListingFailed = 4,  // listing the slots failed
    NoTokenOnSecondListing = 5,
    OpenFailed = 6,  // C_OpenSession failed
};

// Result of TokenContext::readPinStatus.
enum class PinStatusResult : int { Read = 0, ListingFailed = 1, NoToken = 2, StatusFailed = 3 };

// Bytes 0-3 of the vendor's PIN status record.
struct PinStatus {
    unsigned char soMax = 0;
    unsigned char soLeft = 0;
    unsigned char userMax = 0;
    unsigned char userLeft = 0;  // 0: the user PIN is locked
};

// Result of TokenContext::resetUserPin.
enum class ResetPinResult : int { Done = 0, SoLoginFailed = 1, InitPinFailed = 2 };

// Result of TokenContext::blockUserPin.
enum class BlockPinResult : int {
    Locked = 0,     // the token reports the user PIN locked
    TokenGone = 1,  // the token or the session went away first
    NotLocked = 2,  // the token refused the guesses without spending tries, or never locked
};

// The way every part of the program reaches the token: a binding of the vendor's PKCS#11 module,
// its standard and extension function lists, and one read/write session on the first slot that
// holds a token. Each page or action owns its own context; the module is process-wide, so the
// login state belongs to the token and is shared by every context.
//
// Threads: the module is initialised for use from several threads (the system's locking) where
// it accepts that; a module that refuses gets one process-wide lock around every call instead.
// Each context also serialises the calls on its own session, so a sequence of calls (a search,
// a logout and a login) is never interleaved with another thread's use of the same context.
class TokenContext {
public:
    TokenContext() = default;
    TokenContext(const TokenContext&) = delete;
    TokenContext& operator=(const TokenContext&) = delete;
    // A context that goes away leaves the module loaded and its session open: a user login made
    // through it stays valid for the other contexts. unbind() ends everything at window close.
    ~TokenContext() = default;

    // The module every context loads from now on: an absolute path, or a bare file name for the
    // loader's search; empty means the vendor's module (NORVANE_MODULE_FILE_NAME). Set once at
    // start, from the deployment settings, before the first bind.
    static void useModule(const QByteArray& path);
    static QByteArray modulePath();

    // Loads the module and initialises it. A module without the vendor extension binds too:
    // the standard functions serve, and hasVendorExtension() tells what is missing.
    bool bind();
    // Opens the new session before it closes the one this context held, so the login of the
    // token, which ends with the last session, survives a re-open.
    OpenSessionResult openSession();
    bool readTokenInfo(CK_TOKEN_INFO& info);
    PinStatusResult readPinStatus(PinStatus& status);
    // 0 when logged in (also when already logged in), otherwise the module's answer.
    CK_RV loginUser(QByteArrayView pin);
    // true when a session existed.
    bool logout();
    // Whether the token holds a user login, made by this context or another.
    bool userLoggedIn();
    CK_RV changeUserPin(QByteArrayView oldPin, QByteArrayView newPin);
    ResetPinResult resetUserPin(QByteArrayView soPin, QByteArrayView newUserPin);
    // 1 when the SO login failed (an SO already logged in counts as failure), else the answer
    // of C_SetPIN.
    CK_RV changeSoPin(QByteArrayView currentSoPin, QByteArrayView newSoPin);
    // Spends the user PIN's tries with random PINs of a length the token takes until it locks
    // the PIN.
    [[nodiscard]] BlockPinResult blockUserPin();
    void unbind();

    bool isBound() const { return functionList_ != nullptr; }
    CK_SESSION_HANDLE session() const { return session_; }
    // The first slot that held a token at the last openSession; only valid after it succeeded.
    CK_SLOT_ID firstSlot() const { return slots_.empty() ? 0 : slots_.front(); }
    E_AUX_FUNCTION_LIST_PTR extensionList() const { return extensionList_; }
    bool hasVendorExtension() const { return extensionList_ != nullptr; }

    // The container name that the attribute reader of the token objects stored last.
    QByteArray containerName;

    // Runs one call into the module, e.g.
    //   ctx.call([&](CK_FUNCTION_LIST& f) { return f.C_FindObjectsFinal(ctx.session()); });
    // Answers CKR_CRYPTOKI_NOT_INITIALIZED when the context is not bound.
    template <typename Fn>
    CK_RV call(Fn&& fn) const {
        if (functionList_ == nullptr) {
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
        const SessionLock session = lockSession();
        const std::unique_lock<std::recursive_mutex> module = lockModule();
        return fn(*functionList_);
    }

    // Keeps other threads off this context's session while a sequence of calls runs. Never
    // take another context's lock while holding one.
    using SessionLock = std::unique_lock<std::recursive_mutex>;
    [[nodiscard]] SessionLock lockSession() const { return SessionLock(sessionMutex_); }

private:
    // The process-wide lock when the module could not be initialised for several threads; an
    // empty lock otherwise.
    static std::unique_lock<std::recursive_mutex> lockModule();

    void* module_ = nullptr;
    CK_FUNCTION_LIST_PTR functionList_ = nullptr;
    E_AUX_FUNCTION_LIST_PTR extensionList_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
    std::vector<CK_SLOT_ID> slots_;
    quintptr application_ = 0;  // its address is the opaque application pointer of a session
    mutable std::recursive_mutex sessionMutex_;
};
