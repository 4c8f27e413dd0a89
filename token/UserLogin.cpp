#include "token/UserLogin.h"

#include "token/TokenContext.h"
#include "ui/Dialogs.h"

UserLoginResult logInUser(TokenContext& context, const Secret& pin, Dialogs& dialogs,
                          const TextSource& texts) {
    const auto tell = [&](const QString& text, MessageIcon icon) {
        dialogs.showMessage(text, texts(TextId::Caption), icon);
    };
    CK_TOKEN_INFO info{};
    if (context.openSession() != OpenSessionResult::Open || !context.readTokenInfo(info)) {
        tell(texts(TextId::TokenUnreadable), MessageIcon::Error);
        return UserLoginResult::TokenUnreadable;
    }
    const auto length = CK_ULONG(pin.characterCount());
    if (length < info.ulMinPinLen || length > info.ulMaxPinLen) {
        tell(fillNumbers(texts(TextId::PinLengthRange),
                         {qint64(info.ulMinPinLen), qint64(info.ulMaxPinLen)}),
             MessageIcon::Warning);
        return UserLoginResult::PinLengthOutOfRange;
    }
    if (context.loginUser(pin.view()) == CKR_OK) {
        return UserLoginResult::LoggedIn;
    }
    PinStatus status;
    if (context.readPinStatus(status) != PinStatusResult::Read) {
        return UserLoginResult::Refused;
    }
    tellUserPinRefused(dialogs, texts, status.userLeft);
    return UserLoginResult::Refused;
}

void tellUserPinRefused(Dialogs& dialogs, const TextSource& texts, int userTriesLeft) {
    if (userTriesLeft == 0) {
        dialogs.showMessage(texts(TextId::PinLocked), texts(TextId::Caption),
                            MessageIcon::Information);
    } else {
        dialogs.showMessage(texts(TextId::WrongPinTriesLeft) + QString::number(userTriesLeft),
                            texts(TextId::Caption), MessageIcon::Error);
    }
}
