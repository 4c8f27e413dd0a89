/*
 * Works out how many user PIN tries the token has left and puts that into words. readUserPinTries
 * takes the exact counter when the vendor extension is there, otherwise the coarse warning flags
 * of the standard token info; fromCount and fromTokenFlags bring either into one PinTries value.
 * pinTriesText then picks the message, or gives an empty text when nothing is known.
 */
#include "token/PinTries.h"

#include "token/TokenContext.h"

#include <array>

PinTries PinTries::fromCount(int left) {
    // No tries left is the same state as locked, so Known::Count from here always comes with a
    // count of at least 1.
    if (left <= 0) {
        return {Known::Locked, 0};
    }
    return {Known::Count, left};
}

PinTries PinTries::fromTokenFlags(CK_FLAGS flags) {
    // A token may leave the lower flags set once a stronger one applies: the strongest wins.
    if ((flags & CKF_USER_PIN_LOCKED) != 0) {
        return {Known::Locked, 0};
    }
    if ((flags & CKF_USER_PIN_FINAL_TRY) != 0) {
        return {Known::One, 1};
    }
    if ((flags & CKF_USER_PIN_COUNT_LOW) != 0) {
        // This flag gives no number, so the 0 is not a count; read known first.
        return {Known::Few, 0};
    }
    return {};
}

// True for both sources: a counter of exactly 1 and the final-try flag.
bool PinTries::finalTry() const {
    return known == Known::One || (known == Known::Count && count == 1);
}

bool PinTries::locked() const {
    return known == Known::Locked;
}

PinTries readUserPinTries(TokenContext& context) {
    if (!context.isBound() && !context.bind()) {
        return {};
    }
    if (context.hasVendorExtension()) {
        PinStatus status;
        // A failed read leaves the tries unknown; the flags are not consulted instead.
        if (context.readPinStatus(status) != PinStatusResult::Read) {
            return {};
        }
        return PinTries::fromCount(status.userLeft);
    }
    // Room for ten slots with a token present. With more, C_GetSlotList answers
    // CKR_BUFFER_TOO_SMALL and the tries stay unknown; otherwise the first slot listed is used.
    std::array<CK_SLOT_ID, 10> slotIds{};
    CK_ULONG count = CK_ULONG(slotIds.size());
    if (context.call([&](CK_FUNCTION_LIST& f) {
            return f.C_GetSlotList(CK_TRUE, slotIds.data(), &count);
        }) != CKR_OK ||
        count == 0) {
        return {};
    }
    CK_TOKEN_INFO info{};
    if (context.call([&](CK_FUNCTION_LIST& f) { return f.C_GetTokenInfo(slotIds[0], &info); }) !=
        CKR_OK) {
        return {};
    }
    return PinTries::fromTokenFlags(info.flags);
}

QString pinTriesText(const PinTries& tries, const TextSource& texts) {
    switch (tries.known) {
        case PinTries::Known::Nothing:
            return {};
        case PinTries::Known::Count:
            // One try has a text of its own, the same as for the final-try flag; a count of 3 goes
            // into the numbered text.
            if (tries.count == 1) {
                return texts(TextId::PinOneTryLeft);
            }
            return fillNumbers(texts(TextId::PinTriesLeft), {qint64(tries.count)});
        case PinTries::Known::Few:
            return texts(TextId::PinFewTriesLeft);
        case PinTries::Known::One:
            return texts(TextId::PinOneTryLeft);
        case PinTries::Known::Locked:
            return texts(TextId::PinTriesLocked);
    }
    return {};
}
