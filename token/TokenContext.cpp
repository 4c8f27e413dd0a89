#include "token/TokenContext.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>

namespace {

CK_ULONG pinLength(QByteArrayView pin) {
    return CK_ULONG(pin.size());
}

CK_UTF8CHAR_PTR pinBytes(QByteArrayView pin) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data()));
}

// How calls into the module are made safe between threads; set when the module is initialised,
// forgotten when it is finalised.
enum class Locking { Unknown, System, ProcessLock };
std::atomic<Locking> moduleLocking{Locking::Unknown};
// Orders the initialisation and finalisation of the module between contexts.
std::mutex initialisation;

std::recursive_mutex& processLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Initialises the module for calls from several threads with the system's locking; a module that
// cannot (CKR_CANT_LOCK) or does not take the arguments is initialised plainly and every call
// then goes through the process-wide lock.
bool initialiseModule(CK_FUNCTION_LIST& functions) {
    std::lock_guard<std::mutex> guard(initialisation);
    if (moduleLocking == Locking::ProcessLock) {
        std::lock_guard<std::recursive_mutex> module(processLock());
        const CK_RV rv = functions.C_Initialize(nullptr);
        return rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
    }
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = functions.C_Initialize(&args);
    if (rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        // Initialised before, not by a context: nothing says it is safe without the lock.
        if (rv == CKR_OK || moduleLocking == Locking::Unknown) {
            moduleLocking = rv == CKR_OK ? Locking::System : Locking::ProcessLock;
        }
        return true;
    }
    std::lock_guard<std::recursive_mutex> module(processLock());
    rv = functions.C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        return false;
    }
    moduleLocking = Locking::ProcessLock;
    return true;
}

// A random PIN in the token's length range, in lower-case hexadecimal digits: only ever a wrong
// guess. Eight digits when the token's range allows it or says nothing.
QByteArray randomPin(const CK_TOKEN_INFO* info) {
    constexpr CK_ULONG kPreferredLength = 8;
    CK_ULONG length = kPreferredLength;
    if (info != nullptr && info->ulMinPinLen <= info->ulMaxPinLen && info->ulMaxPinLen > 0) {
        length = std::clamp(kPreferredLength, std::max<CK_ULONG>(info->ulMinPinLen, 1),
                            info->ulMaxPinLen);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device device;
    QByteArray pin(qsizetype(length), '\0');
    for (char& digit : pin) {
        digit = kDigits[device() % 16];
    }
    return pin;
}

// Results after which another login attempt cannot lock the PIN: the token or the session is
// gone, or the module no longer serves us.
bool tokenGone(CK_RV rv) {
    switch (rv) {
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_DEVICE_REMOVED:
        case CKR_SESSION_HANDLE_INVALID:
        case CKR_SESSION_CLOSED:
        case CKR_CRYPTOKI_NOT_INITIALIZED:
        case CKR_TOKEN_NOT_RECOGNIZED:
        case CKR_SLOT_ID_INVALID:
            return true;
        default:
            return false;
    }
}

std::mutex modulePathLock;
QByteArray& configuredModule() {
    static QByteArray path;
    return path;
}

}  // namespace

void TokenContext::useModule(const QByteArray& path) {
    std::lock_guard<std::mutex> guard(modulePathLock);
    configuredModule() = path;
}

QByteArray TokenContext::modulePath() {
    std::lock_guard<std::mutex> guard(modulePathLock);
    return configuredModule().isEmpty() ? QByteArray(NORVANE_MODULE_FILE_NAME) : configuredModule();
}

std::unique_lock<std::recursive_mutex> TokenContext::lockModule() {
    if (moduleLocking == Locking::System) {
        return {};
    }
    return std::unique_lock<std::recursive_mutex>(processLock());
}

bool TokenContext::bind() {
    const SessionLock session = lockSession();
    // The new handle is taken before the old one is released, so the module is never unloaded
    // in between while other contexts use it.
    void* previous = module_;
    module_ = nullptr;
    functionList_ = nullptr;
    extensionList_ = nullptr;
    void* module = ::dlopen(modulePath().constData(), RTLD_NOW | RTLD_LOCAL);
    if (previous != nullptr) {
        ::dlclose(previous);
    }
    if (module == nullptr) {
        return false;
    }
    auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList"));
    auto getAuxFunctionList =
        reinterpret_cast<E_GetAuxFunctionList_t>(::dlsym(module, "E_GetAuxFunctionList"));
    CK_FUNCTION_LIST_PTR functionList = nullptr;
    E_AUX_FUNCTION_LIST_PTR extensionList = nullptr;
    // A module without the extension is a standard one; one that offers it and fails is broken.
    if (getFunctionList == nullptr || getFunctionList(&functionList) != CKR_OK ||
        functionList == nullptr ||
        (getAuxFunctionList != nullptr &&
         (getAuxFunctionList(&extensionList) != CKR_OK || extensionList == nullptr))) {
        ::dlclose(module);
        return false;
    }
    module_ = module;
    functionList_ = functionList;
    extensionList_ = extensionList;
    return initialiseModule(*functionList_);
}

OpenSessionResult TokenContext::openSession() {
    const SessionLock lock = lockSession();
    if (!bind()) {
        return OpenSessionResult::NotBound;
    }
    CK_ULONG count = 0;
    if (call([&](CK_FUNCTION_LIST& f) { return f.C_GetSlotList(CK_TRUE, nullptr, &count); }) !=
        CKR_OK) {
        return OpenSessionResult::NotBound;
    }
    if (count == 0) {
        return OpenSessionResult::NoToken;
    }
    std::vector<CK_SLOT_ID> slotIds;
    try {
        slotIds.resize(count);
    } catch (const std::bad_alloc&) {
        return OpenSessionResult::OutOfMemory;
    }
    if (call([&](CK_FUNCTION_LIST& f) {
            return f.C_GetSlotList(CK_TRUE, slotIds.data(), &count);
        }) != CKR_OK) {
        return OpenSessionResult::ListingFailed;
    }
    if (count == 0) {
        return OpenSessionResult::NoTokenOnSecondListing;
    }
    slotIds.resize(count);
    slots_ = std::move(slotIds);
    CK_SESSION_HANDLE opened = 0;
    if (call([&](CK_FUNCTION_LIST& f) {
            return f.C_OpenSession(slots_.front(), CKF_RW_SESSION | CKF_SERIAL_SESSION,
                                   &application_, nullptr, &opened);
        }) != CKR_OK) {
        slots_.clear();
        return OpenSessionResult::OpenFailed;
    }
    // Tokens allow a few sessions only, so the old one goes; after the new one is open, since the
    // last session of the token takes the user's login with it. A session that the token's
    // removal already ended answers an error, which changes nothing.
    if (session_ != 0) {
        call([&](CK_FUNCTION_LIST& f) { return f.C_CloseSession(session_); });
    }
    session_ = opened;
    return OpenSessionResult::Open;
}

bool TokenContext::readTokenInfo(CK_TOKEN_INFO& info) {
    if (slots_.empty()) {
        return false;
    }
    return call([&](CK_FUNCTION_LIST& f) { return f.C_GetTokenInfo(slots_.front(), &info); }) ==
           CKR_OK;
}

PinStatusResult TokenContext::readPinStatus(PinStatus& status) {
    if (functionList_ == nullptr || extensionList_ == nullptr ||
        extensionList_->E_GetPinStatus == nullptr) {
        return PinStatusResult::ListingFailed;
    }
    std::array<CK_SLOT_ID, 10> slotIds{};
    CK_ULONG count = CK_ULONG(slotIds.size());
    if (call([&](CK_FUNCTION_LIST& f) {
            return f.C_GetSlotList(CK_TRUE, slotIds.data(), &count);
        }) != CKR_OK) {
        return PinStatusResult::ListingFailed;
    }
    if (count == 0) {
        return PinStatusResult::NoToken;
    }
    std::array<unsigned char, NORVANE_PIN_STATUS_SIZE> record{};
    if (call([&](CK_FUNCTION_LIST&) {
            return extensionList_->E_GetPinStatus(slotIds[0], record.data());
        }) != CKR_OK) {
        return PinStatusResult::StatusFailed;
    }
    status.soMax = record[NORVANE_PIN_STATUS_SO_MAX];
    status.soLeft = record[NORVANE_PIN_STATUS_SO_LEFT];
    status.userMax = record[NORVANE_PIN_STATUS_USER_MAX];
    status.userLeft = record[NORVANE_PIN_STATUS_USER_LEFT];
    return PinStatusResult::Read;
}

CK_RV TokenContext::loginUser(QByteArrayView pin) {
    return call([&](CK_FUNCTION_LIST& f) {
        f.C_Logout(session_);
        const CK_RV rv = f.C_Login(session_, CKU_USER, pinBytes(pin), pinLength(pin));
        return rv == CKR_USER_ALREADY_LOGGED_IN ? CK_RV(CKR_OK) : rv;
    });
}

bool TokenContext::logout() {
    if (session_ == 0) {
        return false;
    }
    call([&](CK_FUNCTION_LIST& f) { return f.C_Logout(session_); });
    return true;
}

bool TokenContext::userLoggedIn() {
    if (session_ == 0) {
        return false;
    }
    CK_SESSION_INFO info{};
    const CK_RV rv = call([&](CK_FUNCTION_LIST& f) { return f.C_GetSessionInfo(session_, &info); });
    return rv == CKR_OK &&
           (info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS);
}

CK_RV TokenContext::changeUserPin(QByteArrayView oldPin, QByteArrayView newPin) {
    return call([&](CK_FUNCTION_LIST& f) {
        return f.C_SetPIN(session_, pinBytes(oldPin), pinLength(oldPin), pinBytes(newPin),
                          pinLength(newPin));
    });
}

ResetPinResult TokenContext::resetUserPin(QByteArrayView soPin, QByteArrayView newUserPin) {
    ResetPinResult result = ResetPinResult::Done;
    call([&](CK_FUNCTION_LIST& f) {
        const CK_RV login = f.C_Login(session_, CKU_SO, pinBytes(soPin), pinLength(soPin));
        if (login != CKR_OK && login != CKR_USER_ALREADY_LOGGED_IN) {
            result = ResetPinResult::SoLoginFailed;
            return login;
        }
        if (f.C_InitPIN(session_, pinBytes(newUserPin), pinLength(newUserPin)) != CKR_OK) {
            result = ResetPinResult::InitPinFailed;
            return CK_RV(CKR_FUNCTION_FAILED);
        }
        return f.C_Logout(session_);
    });
    return result;
}

CK_RV TokenContext::changeSoPin(QByteArrayView currentSoPin, QByteArrayView newSoPin) {
    return call([&](CK_FUNCTION_LIST& f) {
        f.C_Logout(session_);
        if (f.C_Login(session_, CKU_SO, pinBytes(currentSoPin), pinLength(currentSoPin)) !=
            CKR_OK) {
            return CK_RV(1);
        }
        return f.C_SetPIN(session_, pinBytes(currentSoPin), pinLength(currentSoPin),
                          pinBytes(newSoPin), pinLength(newSoPin));
    });
}

BlockPinResult TokenContext::blockUserPin() {
    // A token counts its tries in one byte, so this many wrong guesses lock any of them; the
    // bound only matters for a module that never answers CKR_PIN_LOCKED.
    constexpr int kMaxAttempts = 256;
    CK_TOKEN_INFO info{};
    const bool knowsRange = readTokenInfo(info);
    QByteArray pin = randomPin(knowsRange ? &info : nullptr);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const CK_RV rv = call([&](CK_FUNCTION_LIST& f) {
            f.C_Logout(session_);
            return f.C_Login(session_, CKU_USER, pinBytes(pin), pinLength(pin));
        });
        if (rv == CKR_PIN_LOCKED) {
            return BlockPinResult::Locked;
        }
        if (tokenGone(rv)) {
            return BlockPinResult::TokenGone;
        }
        if (rv == CKR_PIN_LEN_RANGE) {
            return BlockPinResult::NotLocked;  // refused before any try was spent
        }
        if (rv == CKR_OK) {
            pin = randomPin(knowsRange ? &info : nullptr);  // the guess was right: never again
        }
        if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
            call([&](CK_FUNCTION_LIST& f) { return f.C_Logout(session_); });
        }
    }
    return BlockPinResult::NotLocked;
}

void TokenContext::unbind() {
    const SessionLock session = lockSession();
    if (functionList_ != nullptr) {
        std::lock_guard<std::mutex> guard(initialisation);
        const std::unique_lock<std::recursive_mutex> module = lockModule();
        if (session_ != 0) {
            functionList_->C_CloseSession(session_);
        }
        functionList_->C_Finalize(nullptr);
        moduleLocking = Locking::Unknown;
    }
    session_ = 0;
    slots_.clear();
    functionList_ = nullptr;
    extensionList_ = nullptr;
    if (module_ != nullptr) {
        ::dlclose(module_);
        module_ = nullptr;
    }
}
