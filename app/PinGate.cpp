#include "app/PinGate.h"

#include "token/PinTries.h"
#include "token/TokenContext.h"
#include "token/UserLogin.h"
#include "ui/FormData.h"

#include <utility>

PinGate::PinGate(Dialogs& dialogs, TextSource texts)
    : dialogs_(dialogs), texts_(std::move(texts)) {}

void PinGate::tell(TextId id, MessageIcon icon) const {
    dialogs_.showMessage(texts_(id), texts_(TextId::Caption), icon);
}

bool PinGate::stateCheck(const WindowStateData& state) const {
    if (state.noticeCounter < kNoticeCounterSynchronised) {
        tell(TextId::RequestNotPossibleYet, MessageIcon::Information);
        return false;
    }
    return true;
}

bool PinGate::pass(TokenContext& context, MainWindowState& window) const {
    // Another prompt may have logged the holder out since (a wrong PIN in the compensation
    // prompt does): the flag alone does not make a login.
    if (window.snapshot().pinVerified && context.openSession() == OpenSessionResult::Open &&
        context.userLoggedIn()) {
        return true;
    }
    // The holder who declines the final try gets the prompt again, to correct the PIN or cancel.
    for (;;) {
        const QString tries = pinTriesText(readUserPinTries(context), texts_);
        FormResult prompt =
            dialogs_.runForm(FormRequest{FormKind::PinPrompt, {{FormData::pinTries, tries}}});
        if (!prompt.accepted) {
            return false;
        }
        const Secret pin = std::move(prompt.secret);
        switch (logInUser(context, pin, dialogs_, texts_)) {
            case UserLoginResult::LoggedIn:
                window.update([](WindowStateData& state) { state.pinVerified = true; });
                return true;
            case UserLoginResult::NotSent:
                continue;
            case UserLoginResult::TokenUnreadable:
            case UserLoginResult::PinLengthOutOfRange:
            case UserLoginResult::Refused:
                return false;
        }
    }
}
