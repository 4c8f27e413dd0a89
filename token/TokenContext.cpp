#include "token/TokenContext.h"

#include <dlfcn.h>

#include <array>
#include <random>

namespace {

CK_ULONG pinLength(const QByteArray& pin) {
    return CK_ULONG(pin.size());
}

CK_UTF8CHAR_PTR pinBytes(const QByteArray& pin) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.constData()));
}

// Eight lower-case hexadecimal digits: never a valid PIN on purpose, only a wrong guess.
QByteArray randomPin() {
    std::random_device device;
    std::array<unsigned char, 4> bytes{};
    for (auto& byte : bytes) {
        byte = static_cast<unsigned char>(device());
    }
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex();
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

}  // namespace

std::recursive_mutex& TokenContext::moduleLock() {
    static std::recursive_mutex lock;
    return lock;
}

bool TokenContext::bind() {
    std::lock_guard<std::recursive_mutex> guard(moduleLock());
    // The new handle is taken before the old one is released, so the module is never unloaded
    // in between while other contexts use it.
    void* previous = module_;
    module_ = nullptr;
    functionList_ = nullptr;
    extensionList_ = nullptr;
    void* module = ::dlopen(NORVANE_MODULE_FILE_NAME, RTLD_NOW | RTLD_LOCAL);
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
    if (getFunctionList == nullptr || getFunctionList(&functionList) != CKR_OK ||
        functionList == nullptr || getAuxFunctionList == nullptr ||
        getAuxFunctionList(&extensionList) != CKR_OK || extensionList == nullptr) {
        ::dlclose(module);
        return false;
    }
    module_ = module;
    functionList_ = functionList;
    extensionList_ = extensionList;
    const CK_RV rv = functionList_->C_Initialize(nullptr);
    return rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED;
}

OpenSessionResult TokenContext::openSession() {
    if (!bind()) {
        return OpenSessionResult::NotBound;
    }
    std::lock_guard<std::recursive_mutex> guard(moduleLock());
    CK_ULONG count = 0;
    if (functionList_->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) {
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
    if (functionList_->C_GetSlotList(CK_TRUE, slotIds.data(), &count) != CKR_OK) {
        return OpenSessionResult::ListingFailed;
    }
    if (count == 0) {
        return OpenSessionResult::NoTokenOnSecondListing;
    }
    slotIds.resize(count);
    slots_ = std::move(slotIds);
    CK_SESSION_HANDLE session = 0;
    if (functionList_->C_OpenSession(slots_.front(), CKF_RW_SESSION | CKF_SERIAL_SESSION,
                                     &application_, nullptr, &session) != CKR_OK) {
        slots_.clear();
        return OpenSessionResult::OpenFailed;
    }
    session_ = session;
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
    std::lock_guard<std::recursive_mutex> guard(moduleLock());
    std::array<CK_SLOT_ID, 10> slotIds{};
    CK_ULONG count = CK_ULONG(slotIds.size());
    if (functionList_->C_GetSlotList(CK_TRUE, slotIds.data(), &count) != CKR_OK) {
        return PinStatusResult::ListingFailed;
    }
    if (count == 0) {
        return PinStatusResult::NoToken;
    }
    std::array<unsigned char, NORVANE_PIN_STATUS_SIZE> record{};
    if (extensionList_->E_GetPinStatus(slotIds[0], record.data()) != CKR_OK) {
        return PinStatusResult::StatusFailed;
    }
    status.soMax = record[NORVANE_PIN_STATUS_SO_MAX];
    status.soLeft = record[NORVANE_PIN_STATUS_SO_LEFT];
    status.userMax = record[NORVANE_PIN_STATUS_USER_MAX];
    status.userLeft = record[NORVANE_PIN_STATUS_USER_LEFT];
    return PinStatusResult::Read;
}

CK_RV TokenContext::loginUser(const QByteArray& pin) {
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

CK_RV TokenContext::changeUserPin(const QByteArray& oldPin, const QByteArray& newPin) {
    return call([&](CK_FUNCTION_LIST& f) {
        return f.C_SetPIN(session_, pinBytes(oldPin), pinLength(oldPin), pinBytes(newPin),
                          pinLength(newPin));
    });
}

ResetPinResult TokenContext::resetUserPin(const QByteArray& soPin, const QByteArray& newUserPin) {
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

CK_RV TokenContext::changeSoPin(const QByteArray& currentSoPin, const QByteArray& newSoPin) {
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

void TokenContext::blockUserPin() {
    // A token counts its tries in one byte, so this many wrong guesses lock any of them; the
    // bound only matters for a module that never answers CKR_PIN_LOCKED.
    constexpr int kMaxAttempts = 256;
    QByteArray pin = randomPin();
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const CK_RV rv = call([&](CK_FUNCTION_LIST& f) {
            f.C_Logout(session_);
            return f.C_Login(session_, CKU_USER, pinBytes(pin), pinLength(pin));
        });
        if (rv == CKR_PIN_LOCKED || tokenGone(rv)) {
            return;
        }
        if (rv == CKR_OK) {
            pin = randomPin();  // the guess happened to be right: it must not stay usable
        }
        if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
            call([&](CK_FUNCTION_LIST& f) { return f.C_Logout(session_); });
        }
    }
}

void TokenContext::unbind() {
    std::lock_guard<std::recursive_mutex> guard(moduleLock());
    if (functionList_ != nullptr) {
        if (session_ != 0) {
            functionList_->C_CloseSession(session_);
        }
        functionList_->C_Finalize(nullptr);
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
