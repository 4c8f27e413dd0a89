#pragma once

#include "pages/AuthorityHistory.h"
#include "platform/Secret.h"
#include "settings/TextSource.h"
#include "ui/Dialogs.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

class TokenContext;

// The PINs the authority sends with its commands: sealed for this program, opened here, and used
// with the SO PIN to reset the user PIN.
namespace AuthorityPins {

// Opens a PIN the authority sealed; nothing when it does not open or is over innerLimit.
using Unwrap = std::function<std::optional<Secret>(const QString& sealed, int innerLimit)>;

// Both PIN fields of a command, the SO PIN first: nothing when one is missing or does not open.
std::optional<std::pair<Secret, Secret>> unwrapPair(const Unwrap& unwrap,
                                                    const std::optional<QString>& soPin,
                                                    const std::optional<QString>& otherPin);

// Tells the holder that the SO PIN the authority sent was refused: locked (text 53) when the
// token has no SO tries left, otherwise text 67 with the tries left. Nothing when the PIN status
// cannot be read.
void tellSoPinRefused(TokenContext& token, Dialogs& dialogs, const TextSource& texts);

// Sets the user PIN with the SO PIN on a token with an open session, starting and ending logged
// out; Done, SoPinRefused (told to the holder) or TokenRefused.
AuthorityOutcome resetUserPin(TokenContext& token, const Secret& soPin, const Secret& userPin,
                              Dialogs& dialogs, const TextSource& texts);

}  // namespace AuthorityPins
