/*
 * Answers the PKCS#11 calls for slots, token information, sessions and PINs on top of simulated
 * readers and a token store. The state shared by the calls is guarded by mutex_. Calls on a slot
 * or session go through enterSlot or findSession, which first refresh the readers and close the
 * sessions of slots whose token has left. Token data is read through tokenIn and altered through
 * changeToken, which writes to the store and then replaces the record that later calls read.
 * initialize must come before these calls, and finalize drops the state again.
 */
#include "testbed/token-module/module/SimModule.h"

#include "testbed/token-module/module/Mechanisms.h"
#include "token/VendorExtension.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace simtoken {

namespace {

// A slot blocked in C_WaitForSlotEvent looks at the readers this often, and notices C_Finalize
// at once.
constexpr auto kEventPoll = std::chrono::milliseconds(100);

// Fills the field with spaces first, then copies as much text as fits, with no terminating zero. A
// 7-byte name in a 32-byte field is followed by 25 spaces, and a longer text is cut at the field's
// size.
void padded(unsigned char* field, std::size_t size, std::string_view text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Takes the size from the array itself, so the caller cannot state a wrong one.
template <std::size_t N>
void padded(unsigned char (&field)[N], std::string_view text) {
    padded(field, N, text);
}

// The view borrows the caller's buffer and relies on the length alone, since PKCS#11 PINs carry no
// terminating zero. It must not be kept beyond the call.
std::string_view pinText(CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    return {reinterpret_cast<const char*>(pin), length};
}

// Caps instead of wrapping: 300 becomes 255, where a plain cast would give 44.
unsigned char counterByte(unsigned value) {
    return static_cast<unsigned char>(std::min(value, 255u));
}

}  // namespace

SimModule& SimModule::instance() {
    // Never destroyed: a thread may still be leaving C_WaitForSlotEvent while the process ends.
    static SimModule* module = new SimModule();
    return *module;
}

CK_RV SimModule::initialize(CK_VOID_PTR args) {
    if (args != nullptr) {
        const auto* init = static_cast<const CK_C_INITIALIZE_ARGS*>(args);
        // PKCS#11 wants the four mutex callbacks supplied together or not at all, so a count of 1,
        // 2 or 3 is a bad argument.
        const int mutexFunctions = (init->CreateMutex != nullptr) +
                                   (init->DestroyMutex != nullptr) + (init->LockMutex != nullptr) +
                                   (init->UnlockMutex != nullptr);
        if (init->pReserved != nullptr || (mutexFunctions != 0 && mutexFunctions != 4)) {
            return CKR_ARGUMENTS_BAD;
        }
        // The module locks with the system's own primitives; it cannot use the caller's.
        if (mutexFunctions == 4 && (init->flags & CKF_OS_LOCKING_OK) == 0) {
            return CKR_CANT_LOCK;
        }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (initialized_) {
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    }
    const char* lengthAtLogin = std::getenv("NORVANE_SIM_PIN_LENGTH_AT_LOGIN");
    // Only the exact text "1" switches the check on. It is read once here, so a later change of
    // the variable takes effect at the next initialisation.
    loginChecksPinLength_ = lengthAtLogin != nullptr && std::string_view(lengthAtLogin) == "1";
    // The store has to exist before the watcher and the token cache are started on it.
    // initialized_ is set last, once all of them are ready.
    store_ = std::make_unique<Store>(Store::defaultRoot());
    watcher_.start(*store_);
    tokens_.start(*store_);
    faults_.watchControlFile(store_->faultsFile());
    initialized_ = true;
    return CKR_OK;
}

CK_RV SimModule::finalize(CK_VOID_PTR reserved) {
    if (reserved != nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!initialized_) {
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
        initialized_ = false;
        // Lets a blocked waitForSlotEvent tell this initialisation from the next. If it began at
        // generation 3 and the module is finalised and initialised again before it wakes,
        // initialized_ is true but the generation is 4, so it still leaves.
        ++generation_;
        sessions_.clear();
        slots_.clear();
        handles_.clear();
        // Both were started on the store, so they are stopped before it is destroyed.
        tokens_.stop();
        watcher_.stop();
        store_.reset();
    }
    // Notified after the lock is released, so a woken waiter can take mutex_ at once.
    slotEvent_.notify_all();
    // Drops only the control file's plan; faults from the environment stay in force after
    // finalisation.
    faults_.watchControlFile({});
    return CKR_OK;
}

CK_RV SimModule::getInfo(CK_INFO_PTR info) {
    if (info == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (!initialized_) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    fillModuleInfo(*info);
    return CKR_OK;
}

// Uses no module state, so it needs neither the lock nor an initialised module.
void SimModule::fillModuleInfo(CK_INFO& info) {
    std::memset(&info, 0, sizeof info);
    info.cryptokiVersion = {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR};
    padded(info.manufacturerID, "Norvane");
    padded(info.libraryDescription, "Norvane DOV11 simulated token");
    info.libraryVersion = {1, 0};
}

CK_RV SimModule::getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    if (count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (!initialized_) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    refreshSlots();
    std::vector<CK_SLOT_ID> slots;
    // Slot ids are the reader positions from 0 upwards. With three readers and tokens in the first
    // and last, asking for present tokens gives 0 and 2, and a count of 2.
    for (CK_SLOT_ID slot = 0; slot < watcher_.readerCount(); ++slot) {
        if (tokenPresent == CK_FALSE || tokenIn(slot) != nullptr) {
            slots.push_back(slot);
        }
    }
    // A null list asks only for the count. A list that is too short is left untouched, and the
    // caller learns the size it needs through the same count.
    if (list != nullptr) {
        if (*count < slots.size()) {
            *count = slots.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        std::copy(slots.begin(), slots.end(), list);
    }
    *count = slots.size();
    return CKR_OK;
}

CK_RV SimModule::getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    if (info == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (const CK_RV rv = enterSlot(slot); rv != CKR_OK) {
        return rv;
    }
    std::memset(info, 0, sizeof *info);
    padded(info->slotDescription, "Norvane Simulated Reader " + std::to_string(slot));
    padded(info->manufacturerID, "Norvane");
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    if (tokenIn(slot) != nullptr) {
        info->flags |= CKF_TOKEN_PRESENT;
    }
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {1, 0};
    return CKR_OK;
}

// Adds to the flags already set. With 3 tries allowed, 3 left sets nothing, 2 left sets the
// low-count flag, and 1 left sets both the low-count and the final-try flag. A locked PIN sets the
// locked flag alone.
void SimModule::fillPinState(const PinState& pin, CK_FLAGS& flags, bool securityOfficer) {
    if (pin.locked()) {
        flags |= securityOfficer ? CKF_SO_PIN_LOCKED : CKF_USER_PIN_LOCKED;
        return;
    }
    if (pin.triesLeft < pin.maxTries) {
        flags |= securityOfficer ? CKF_SO_PIN_COUNT_LOW : CKF_USER_PIN_COUNT_LOW;
    }
    if (pin.triesLeft == 1) {
        flags |= securityOfficer ? CKF_SO_PIN_FINAL_TRY : CKF_USER_PIN_FINAL_TRY;
    }
}

CK_RV SimModule::getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    if (info == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (const CK_RV rv = enterSlot(slot); rv != CKR_OK) {
        return rv;
    }
    const TokenRecord* token = tokenIn(slot);
    if (token == nullptr) {
        return CKR_TOKEN_NOT_PRESENT;
    }
    std::memset(info, 0, sizeof *info);
    padded(info->label, token->label);
    padded(info->manufacturerID, "Norvane");
    padded(info->model, "DOV11 SIM");
    padded(info->serialNumber, token->serial);
    info->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED;
    if (token->userPin.initialised()) {
        info->flags |= CKF_USER_PIN_INITIALIZED;
    }
    fillPinState(token->userPin, info->flags, false);
    fillPinState(token->soPin, info->flags, true);
    CK_ULONG sessions = 0;
    CK_ULONG readWrite = 0;
    // Counts this process's own sessions on the slot; the read-write ones are included in both
    // figures.
    for (const auto& [handle, session] : sessions_) {
        if (session.slot == slot) {
            ++sessions;
            readWrite += session.readWrite() ? 1 : 0;
        }
    }
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = sessions;
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulRwSessionCount = readWrite;
    info->ulMaxPinLen = token->maxPinLength;
    info->ulMinPinLen = token->minPinLength;
    // The same memory is reported as public and as private, so the two free figures must not be
    // added up.
    info->ulTotalPublicMemory = token->memorySize;
    info->ulFreePublicMemory = token->freeMemory();
    info->ulTotalPrivateMemory = token->memorySize;
    info->ulFreePrivateMemory = token->freeMemory();
    info->hardwareVersion = token->hardwareVersion;
    info->firmwareVersion = token->firmwareVersion;
    // The token flags do not include CKF_CLOCK_ON_TOKEN, so the time field carries only blanks.
    padded(info->utcTime, "");
    return CKR_OK;
}

CK_RV SimModule::waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved) {
    if (slot == nullptr || reserved != nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!initialized_) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    const std::uint64_t generation = generation_;
    // Looks for an event before waiting, so one that is already pending is returned at once, and a
    // non-blocking caller gets exactly one look at the readers.
    while (true) {
        refreshSlots();
        if (watcher_.takeEvent(*slot)) {
            return CKR_OK;
        }
        if ((flags & CKF_DONT_BLOCK) != 0) {
            return CKR_NO_EVENT;
        }
        // Gives up mutex_ while waiting, so other calls can run. A timeout, a notification and a
        // spurious wake-up are all handled alike, by checking the state again and then the
        // readers.
        slotEvent_.wait_for(lock, kEventPoll);
        if (!initialized_ || generation_ != generation) {
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
    }
}

CK_RV SimModule::getMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    if (count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (const CK_RV rv = enterSlot(slot); rv != CKR_OK) {
        return rv;
    }
    std::size_t size = 0;
    const Mechanism* all = mechanisms(size);
    if (list != nullptr) {
        // With four mechanisms and room for two, the count becomes 4 and nothing is written to the
        // list.
        if (*count < size) {
            *count = size;
            return CKR_BUFFER_TOO_SMALL;
        }
        for (std::size_t i = 0; i < size; ++i) {
            list[i] = all[i].type;
        }
    }
    *count = size;
    return CKR_OK;
}

CK_RV SimModule::getMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type,
                                  CK_MECHANISM_INFO_PTR info) {
    if (info == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (const CK_RV rv = enterSlot(slot); rv != CKR_OK) {
        return rv;
    }
    const Mechanism* mechanism = findMechanism(type);
    if (mechanism == nullptr) {
        return CKR_MECHANISM_INVALID;
    }
    *info = mechanism->info;
    return CKR_OK;
}

CK_RV SimModule::openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE_PTR session) {
    if (session == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (const CK_RV rv = enterSlot(slot); rv != CKR_OK) {
        return rv;
    }
    if (tokenIn(slot) == nullptr) {
        return CKR_TOKEN_NOT_PRESENT;
    }
    if ((flags & CKF_SERIAL_SESSION) == 0) {
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    }
    // The security officer may not be logged in beside a read-only session. This check and the
    // loop in login keep that rule from both sides.
    if ((flags & CKF_RW_SESSION) == 0 && slots_[slot].login == Login::SecurityOfficer) {
        return CKR_SESSION_READ_WRITE_SO_EXISTS;
    }
    // The counter is not set back by finalize, so a handle from an earlier initialisation does not
    // come to name a new session.
    const CK_SESSION_HANDLE handle = nextSession_++;
    Session& opened = sessions_[handle];
    opened.slot = slot;
    // Only these two flags are kept; they are what getSessionInfo reports later.
    opened.flags = flags & (CKF_SERIAL_SESSION | CKF_RW_SESSION);
    *session = handle;
    return CKR_OK;
}

CK_RV SimModule::closeSession(CK_SESSION_HANDLE handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    if (const CK_RV rv = findSession(handle, session); rv != CKR_OK) {
        return rv;
    }
    // findSession has just found this handle and the lock is still held, so the lookup cannot come
    // back empty.
    closeSession(sessions_.find(handle));
    return CKR_OK;
}

CK_RV SimModule::closeAllSessions(CK_SLOT_ID slot) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (const CK_RV rv = enterSlot(slot); rv != CKR_OK) {
        return rv;
    }
    // Ends the slot's login and removes its session objects too, not only the sessions.
    closeSessionsOf(slot);
    return CKR_OK;
}

CK_RV SimModule::getSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info) {
    if (info == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    if (const CK_RV rv = findSession(handle, session); rv != CKR_OK) {
        return rv;
    }
    std::memset(info, 0, sizeof *info);
    info->slotID = session->slot;
    info->flags = session->flags;
    // The login belongs to the slot, so one login changes the state of every session on it. The
    // security officer has a single state because read-only sessions are kept out while that login
    // lasts.
    switch (slots_[session->slot].login) {
        case Login::SecurityOfficer:
            info->state = CKS_RW_SO_FUNCTIONS;
            break;
        case Login::User:
            info->state = session->readWrite() ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
            break;
        case Login::None:
            info->state = session->readWrite() ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
            break;
    }
    return CKR_OK;
}

// The checks run from the handle to the user type, the present login and the open sessions, and
// only then is the PIN compared. A call refused by one of them never reaches changeToken, so the
// stored token is left alone.
CK_RV SimModule::login(CK_SESSION_HANDLE handle, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin,
                       CK_ULONG pinLength) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    const TokenRecord* token = nullptr;
    if (const CK_RV rv = findSessionWithToken(handle, session, token); rv != CKR_OK) {
        return rv;
    }
    if (pin == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // A context-specific login would authorise an operation already under way; here it is always
    // answered as if there were none.
    if (userType == CKU_CONTEXT_SPECIFIC) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    if (userType != CKU_USER && userType != CKU_SO) {
        return CKR_USER_TYPE_INVALID;
    }
    SlotState& slot = slots_[session->slot];
    const Login wanted = userType == CKU_SO ? Login::SecurityOfficer : Login::User;
    if (slot.login != Login::None) {
        return slot.login == wanted ? CKR_USER_ALREADY_LOGGED_IN
                                    : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    }
    if (wanted == Login::SecurityOfficer) {
        // One read-only session on the slot is enough to refuse the security officer, whichever
        // session makes the call.
        for (const auto& [other, otherSession] : sessions_) {
            if (otherSession.slot == session->slot && !otherSession.readWrite()) {
                return CKR_SESSION_READ_ONLY_EXISTS;
            }
        }
    } else if (!token->userPin.initialised()) {
        return CKR_USER_PIN_NOT_INITIALIZED;
    }
    // With the setting off, a PIN of unfit length goes on to the comparison like any other.
    if (loginChecksPinLength_ && !token->pinLengthFits(pinLength)) {
        return CKR_PIN_LEN_RANGE;
    }
    const std::string_view given = pinText(pin, pinLength);
    // The PIN is compared with the record that the store hands over, not with the cached token, so
    // the check works on what is stored and can alter it.
    const CK_RV rv = changeToken(*session, [&](TokenRecord& stored) {
        return (wanted == Login::User ? stored.userPin : stored.soPin).check(given);
    });
    // The slot counts as logged in only when the check succeeded and changeToken reported no
    // error.
    if (rv == CKR_OK) {
        slot.login = wanted;
    }
    return rv;
}

CK_RV SimModule::logout(CK_SESSION_HANDLE handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    if (const CK_RV rv = findSession(handle, session); rv != CKR_OK) {
        return rv;
    }
    SlotState& slot = slots_[session->slot];
    if (slot.login == Login::None) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    // The sessions stay open and fall back to their public states; only their searches and
    // signatures are ended.
    slot.login = Login::None;
    endOperations(session->slot);
    return CKR_OK;
}

CK_RV SimModule::initPin(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR pin, CK_ULONG pinLength) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    const TokenRecord* token = nullptr;
    if (const CK_RV rv = findSessionWithToken(handle, session, token); rv != CKR_OK) {
        return rv;
    }
    if (pin == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (slots_[session->slot].login != Login::SecurityOfficer) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    if (!session->readWrite()) {
        return CKR_SESSION_READ_ONLY;
    }
    // The length is checked here whatever loginChecksPinLength_ says, since that setting concerns
    // login alone.
    if (!token->pinLengthFits(pinLength)) {
        return CKR_PIN_LEN_RANGE;
    }
    return changeToken(*session, [&](TokenRecord& stored) {
        stored.userPin.set(pinText(pin, pinLength));
        return CKR_OK;
    });
}

CK_RV SimModule::setPin(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
                        CK_UTF8CHAR_PTR newPin, CK_ULONG newLength) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    const TokenRecord* token = nullptr;
    if (const CK_RV rv = findSessionWithToken(handle, session, token); rv != CKR_OK) {
        return rv;
    }
    if (oldPin == nullptr || newPin == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (!session->readWrite()) {
        return CKR_SESSION_READ_ONLY;
    }
    // The SO changes the SO PIN; anyone else (logged in as user or not) the user PIN.
    const bool securityOfficer = slots_[session->slot].login == Login::SecurityOfficer;
    if (!securityOfficer && !token->userPin.initialised()) {
        return CKR_USER_PIN_NOT_INITIALIZED;
    }
    // Only the new PIN must fit the length limits. The old one goes to the check at whatever
    // length it was given.
    if (!token->pinLengthFits(newLength)) {
        return CKR_PIN_LEN_RANGE;
    }
    // Checking the old PIN and setting the new one happen in a single change, so both act on the
    // same stored record. When the check fails the PIN stays as it was, and the check's own result
    // is returned.
    return changeToken(*session, [&](TokenRecord& stored) {
        PinState& pin = securityOfficer ? stored.soPin : stored.userPin;
        const CK_RV rv = pin.check(pinText(oldPin, oldLength));
        if (rv == CKR_OK) {
            pin.set(pinText(newPin, newLength));
        }
        return rv;
    });
}

// No buffer length is passed, so the caller must provide at least NORVANE_PIN_STATUS_SIZE bytes;
// all of them are written.
CK_RV SimModule::getPinStatus(CK_SLOT_ID slot, unsigned char* record) {
    if (record == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (const CK_RV rv = enterSlot(slot); rv != CKR_OK) {
        return rv;
    }
    const TokenRecord* token = tokenIn(slot);
    if (token == nullptr) {
        return CKR_TOKEN_NOT_PRESENT;
    }
    std::memset(record, 0, NORVANE_PIN_STATUS_SIZE);
    record[NORVANE_PIN_STATUS_SO_MAX] = counterByte(token->soPin.maxTries);
    record[NORVANE_PIN_STATUS_SO_LEFT] = counterByte(token->soPin.triesLeft);
    record[NORVANE_PIN_STATUS_USER_MAX] = counterByte(token->userPin.maxTries);
    record[NORVANE_PIN_STATUS_USER_LEFT] = counterByte(token->userPin.triesLeft);
    return CKR_OK;
}

CK_RV SimModule::getSlotCount(CK_ULONG_PTR count) {
    if (count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (!initialized_) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    // The count takes in readers without a token, as getSlotList does when asked for all slots.
    refreshSlots();
    *count = watcher_.readerCount();
    return CKR_OK;
}

// Needs mutex_ held. It may erase sessions and slot state, so it has to run before a call takes
// pointers or references to them, which is why enterSlot and findSession begin with it.
void SimModule::refreshSlots() {
    for (const CK_SLOT_ID slot : watcher_.refresh()) {
        // The token that the sessions and the login belonged to has left the slot.
        closeSessionsOf(slot);
    }
}

// Removes everything the module keeps for the slot: its sessions, its login and its session
// objects.
void SimModule::closeSessionsOf(CK_SLOT_ID slot) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        it = it->second.slot == slot ? sessions_.erase(it) : std::next(it);
    }
    const auto state = slots_.find(slot);
    if (state != slots_.end()) {
        // The object handles are forgotten first, because the ids needed for that are lost once
        // the slot's state is erased.
        for (const SessionObject& object : state->second.sessionObjects) {
            handles_.forget(sessionObjectKey(object.record.id));
        }
        slots_.erase(state);
    }
}

void SimModule::closeSession(std::map<CK_SESSION_HANDLE, Session>::iterator it) {
    // Copied out because erasing the session invalidates the iterator, and both values are needed
    // afterwards.
    const CK_SLOT_ID slot = it->second.slot;
    const CK_SESSION_HANDLE handle = it->first;
    sessions_.erase(it);
    const bool lastOfSlot = std::none_of(sessions_.begin(), sessions_.end(),
                                         [slot](const auto& s) { return s.second.slot == slot; });
    if (lastOfSlot) {
        // The last session takes the login and the session objects with it.
        closeSessionsOf(slot);
        return;
    }
    // Other sessions remain on the slot, so its login stays and only the objects owned by the
    // closed session go, together with their handles.
    auto& objects = slots_[slot].sessionObjects;
    for (auto object = objects.begin(); object != objects.end();) {
        if (object->owner == handle) {
            handles_.forget(sessionObjectKey(object->record.id));
            object = objects.erase(object);
        } else {
            ++object;
        }
    }
}

// Null when the slot has no such reader, when the reader is empty, or when tokens_ has no current
// record for its serial. changeToken replaces that record, so the pointer should be fetched again
// after a change.
const TokenRecord* SimModule::tokenIn(CK_SLOT_ID slot) {
    const ReaderSlot* reader = watcher_.reader(slot);
    if (reader == nullptr || reader->empty()) {
        return nullptr;
    }
    return tokens_.current(reader->serial);
}

// Needs mutex_ held for as long as the session pointer is used. A session whose token was pulled
// is closed by the refresh, so its handle is reported as invalid.
CK_RV SimModule::findSession(CK_SESSION_HANDLE handle, Session*& session) {
    if (!initialized_) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    refreshSlots();
    const auto it = sessions_.find(handle);
    if (it == sessions_.end()) {
        return CKR_SESSION_HANDLE_INVALID;
    }
    session = &it->second;
    return CKR_OK;
}

CK_RV SimModule::findSessionWithToken(CK_SESSION_HANDLE handle, Session*& session,
                                      const TokenRecord*& token) {
    if (const CK_RV rv = findSession(handle, session); rv != CKR_OK) {
        return rv;
    }
    // Covers a session that is still open although its token cannot be read now, which is reported
    // as a removed device.
    token = tokenIn(session->slot);
    return token == nullptr ? CKR_DEVICE_REMOVED : CKR_OK;
}

// Common entry for calls that name a slot: it needs mutex_ held, and accepts a slot without a
// token. Callers that need one ask tokenIn afterwards.
CK_RV SimModule::enterSlot(CK_SLOT_ID slot) {
    if (!initialized_) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    refreshSlots();
    return watcher_.reader(slot) == nullptr ? CKR_SLOT_ID_INVALID : CKR_OK;
}

// The session must come from findSessionWithToken under the same lock, because the reader is used
// without a null check. The result of the update is passed back to the caller.
CK_RV SimModule::changeToken(const Session& session,
                             const std::function<CK_RV(TokenRecord&)>& change) {
    const std::string serial = watcher_.reader(session.slot)->serial;
    Store::TokenAfter after;
    std::string error;
    const CK_RV rv = store_->updateToken(serial, change, &after, error);
    // Validity of the record, not rv, decides whether the cache is replaced. A refused PIN can
    // thus return an error and still bring the cached token up to date with what the check
    // altered.
    if (!after.valid) {
        std::fprintf(stderr, "norvane-tokensim module: %s\n", error.c_str());
        return rv == CKR_TOKEN_NOT_PRESENT ? CKR_DEVICE_REMOVED : rv;
    }
    tokens_.replace(serial, std::move(after));
    return rv;
}

// Clears searches and signatures on all sessions of the slot, not just the one that logged out,
// because the login they ran under was shared.
void SimModule::endOperations(CK_SLOT_ID slot) {
    for (auto& [handle, session] : sessions_) {
        if (session.slot == slot) {
            session.finding = false;
            session.found.clear();
            session.signing.reset();
        }
    }
}

}  // namespace simtoken
