/*
 * Turns the token's remaining SO tries into a message for the holder. It does not check that a
 * login failed, so it belongs directly after a refused one, while the counter still reflects that
 * attempt.
 */
#include "sync/SoFailure.h"

#include "token/TokenContext.h"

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
