/*
 * Opens the authority's two PINs and uses them to reset a user PIN. unwrapPair yields both secrets
 * or none; resetUserPin passes them to the token and, when the SO login fails, calls
 * tellSoPinRefused before mapping the result to an outcome.
 */
#include "sync/AuthorityPins.h"

#include "token/TokenContext.h"

namespace AuthorityPins {

namespace {

// Inner size limits of the two PIN fields of a command.
constexpr int kSoPinLimit = 128;
constexpr int kOtherPinLimit = 64;

}  // namespace

std::optional<std::pair<Secret, Secret>> unwrapPair(const Unwrap& unwrap,
                                                    const std::optional<QString>& soPin,
                                                    const std::optional<QString>& otherPin) {
    if (!soPin || !otherPin) {
        return std::nullopt;
    }
    std::optional<Secret> first = unwrap(*soPin, kSoPinLimit);
    // The second field is opened only if the first did; an empty first leaves second empty too, so
    // one test covers both.
    std::optional<Secret> second = first ? unwrap(*otherPin, kOtherPinLimit) : std::nullopt;
    if (!second) {
        return std::nullopt;
    }
    return std::make_pair(std::move(*first), std::move(*second));
}

void tellSoPinRefused(TokenContext& token, Dialogs& dialogs, const TextSource& texts) {
    PinStatus status;
    if (token.readPinStatus(status) != PinStatusResult::Read) {
        return;
    }
    if (status.soLeft == 0) {
        dialogs.showMessage(texts(TextId::PinLocked), texts(TextId::Caption),
                            MessageIcon::Information);
    } else {
        dialogs.showMessage(fillNumbers(texts(TextId::SoPinWrongTriesLeft), {status.soLeft}),
                            texts(TextId::Caption), MessageIcon::Error);
    }
}

AuthorityOutcome resetUserPin(TokenContext& token, const Secret& soPin, const Secret& userPin,
                              Dialogs& dialogs, const TextSource& texts) {
    token.logout();
    const ResetPinResult reset = token.resetUserPin(soPin.view(), userPin.view());
    // Only a refused SO PIN is explained to the holder here; other failures are reported through
    // the returned outcome alone.
    if (reset == ResetPinResult::SoLoginFailed) {
        tellSoPinRefused(token, dialogs, texts);
    }
    // Runs on success and failure alike, so no login outlasts the reset.
    token.logout();
    switch (reset) {
        case ResetPinResult::Done:
            return AuthorityOutcome::Done;
        case ResetPinResult::SoLoginFailed:
            return AuthorityOutcome::SoPinRefused;
        default:
            return AuthorityOutcome::TokenRefused;
    }
}

}  // namespace AuthorityPins
