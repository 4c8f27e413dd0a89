#pragma once

#include "platform/Secret.h"
#include "settings/TextSource.h"

class Dialogs;
class TokenContext;
struct PinTries;

// The user login that the PIN gate and the certificates page share: a session, the token's PIN
// length limits (checked first, so a PIN the token cannot take spends none of its tries), the
// final-try question, the login, and on a refusal the tries left. Every failure is told to the
// holder.
enum class UserLoginResult {
    LoggedIn,
    TokenUnreadable,  // no session, or no token information
    PinLengthOutOfRange,
    NotSent,  // one try was left and the holder chose not to risk it
    Refused,  // the token refused the PIN (a try is spent, or the PIN is locked)
};
UserLoginResult logInUser(TokenContext& context, const Secret& pin, Dialogs& dialogs,
                          const TextSource& texts);

// Every user PIN field asks this right before its PIN goes to the token: when the next wrong PIN
// locks the token, the holder confirms first. False when they chose not to send it.
bool mayRiskUserPin(const PinTries& tries, Dialogs& dialogs, const TextSource& texts);

// Tells the holder that the token refused the user PIN: locked when no try is left (text 53, for
// information), else wrong with the number of tries left (text 54), or with what the token's
// flags say (text 955 first) when it gives no count or none could be read.
void tellUserPinRefused(Dialogs& dialogs, const TextSource& texts, const PinTries& tries);
