/*
 * Takes one PIN through session, token information, length and tries checks, and stops at the
 * first that fails, so the PIN is sent only after all of them pass. The final-try question and the
 * refusal message both work from a reading of the tries left, taken once before the login and
 * again after a refusal. Nothing here closes the session, whatever the result.
 */
#include "token/UserLogin.h"

#include "token/PinTries.h"
#include "token/TokenContext.h"
#include "ui/Dialogs.h"

UserLoginResult logInUser(TokenContext& context, const Secret& pin, Dialogs& dialogs,
                          const TextSource& texts) {
    const auto tell = [&](const QString& text, MessageIcon icon) {
        dialogs.showMessage(text, texts(TextId::Caption), icon);
    };
    CK_TOKEN_INFO info{};
    // The order matters: the token information is read only once the session is open.
    if (context.openSession() != OpenSessionResult::Open || !context.readTokenInfo(info)) {
        tell(texts(TextId::TokenUnreadable), MessageIcon::Error);
        return UserLoginResult::TokenUnreadable;
    }
    const auto length = CK_ULONG(pin.characterCount());
    // Both limits are inclusive: with limits 6 and 8, a PIN of 5 characters stops here and one of
    // 8 goes on.
    if (length < info.ulMinPinLen || length > info.ulMaxPinLen) {
        tell(fillNumbers(texts(TextId::PinLengthRange),
                         {qint64(info.ulMinPinLen), qint64(info.ulMaxPinLen)}),
             MessageIcon::Warning);
        return UserLoginResult::PinLengthOutOfRange;
    }
    if (!mayRiskUserPin(readUserPinTries(context), dialogs, texts)) {
        return UserLoginResult::NotSent;
    }
    if (context.loginUser(pin.view()) == CKR_OK) {
        return UserLoginResult::LoggedIn;
    }
    // The tries are read afresh, since the reading before the login does not count this attempt.
    tellUserPinRefused(dialogs, texts, readUserPinTries(context));
    return UserLoginResult::Refused;
}

bool mayRiskUserPin(const PinTries& tries, Dialogs& dialogs, const TextSource& texts) {
    if (!tries.finalTry()) {
        return true;
    }
    return dialogs.ask(texts(TextId::PinFinalTryQuestion), texts(TextId::Caption),
                       MessageIcon::Warning, QuestionButtons::YesNo);
}

void tellUserPinRefused(Dialogs& dialogs, const TextSource& texts, const PinTries& tries) {
    const QString caption = texts(TextId::Caption);
    switch (tries.known) {
        case PinTries::Known::Locked:
            dialogs.showMessage(texts(TextId::PinLocked), caption, MessageIcon::Information);
            return;
        // The number follows the text directly, so any space between them has to be in the text
        // itself.
        case PinTries::Known::Count:
            dialogs.showMessage(texts(TextId::WrongPinTriesLeft) + QString::number(tries.count),
                                caption, MessageIcon::Error);
            return;
        case PinTries::Known::Nothing:
            dialogs.showMessage(texts(TextId::WrongPin), caption, MessageIcon::Error);
            return;
        case PinTries::Known::Few:
        case PinTries::Known::One:
            dialogs.showMessage(
                texts(TextId::WrongPin) + QLatin1Char(' ') + pinTriesText(tries, texts), caption,
                MessageIcon::Error);
            return;
    }
}
