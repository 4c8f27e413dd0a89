#pragma once

#include "testbed/token-module/store/ObjectRecord.h"

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline bool operator==(const CK_VERSION& a, const CK_VERSION& b) {
    return a.major == b.major && a.minor == b.minor;
}

namespace simtoken {

// A PIN of the token: its hash (empty while it was never set) and its retry counter.
struct PinState {
    std::string hash;
    unsigned maxTries = 10;
    unsigned triesLeft = 10;

    bool initialised() const { return !hash.empty(); }
    bool locked() const { return triesLeft == 0; }
    // CKR_OK and a full counter for the right PIN; CKR_PIN_INCORRECT and one try fewer for a
    // wrong one; CKR_PIN_LOCKED, with nothing compared, once no try is left.
    CK_RV check(std::string_view pin);
    // Sets a new PIN and gives back every try.
    void set(std::string_view pin);

    bool operator==(const PinState&) const = default;
};

// Everything a token keeps: its identity, PIN rules and counters, memory and objects.
struct TokenRecord {
    std::string serial;
    std::string label;
    // Drawn when the token is made, so a token made again under the same serial is not taken
    // for the old one.
    std::uint64_t creationId = 0;
    CK_VERSION hardwareVersion{1, 0};
    CK_VERSION firmwareVersion{1, 0};
    unsigned minPinLength = 4;
    unsigned maxPinLength = 16;
    std::uint64_t memorySize = 64 * 1024;
    PinState userPin;
    PinState soPin;
    std::uint64_t nextObjectId = 1;
    std::vector<ObjectRecord> objects;

    bool pinLengthFits(std::size_t length) const {
        return length >= minPinLength && length <= maxPinLength;
    }
    std::uint64_t usedMemory() const;
    std::uint64_t freeMemory() const;

    // Gives the object the next id and stores it; CKR_DEVICE_MEMORY when it does not fit.
    CK_RV addObject(ObjectRecord& object);
    bool removeObject(std::uint64_t id);
    const ObjectRecord* findObject(std::uint64_t id) const;

    bool operator==(const TokenRecord&) const = default;
};

// A label fills the 32 bytes of CK_TOKEN_INFO.label and is shown to people: UTF-8 text without
// control characters, at most 32 bytes.
constexpr std::size_t kLabelLength = 32;
bool isValidLabel(std::string_view label);

// The token file: a versioned text with one line per value and per attribute and a check line
// at the end. parseToken refuses anything else with a reason.
std::string formatToken(const TokenRecord& token);
bool parseToken(std::string_view text, TokenRecord& token, std::string& error);

}  // namespace simtoken
