#include "app/PinGate.h"

#include "token/TokenContext.h"
#include "token/UserLogin.h"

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
    FormResult prompt = dialogs_.runForm(FormRequest{FormKind::PinPrompt, {}});
    if (!prompt.accepted) {
        return false;
    }
    const Secret pin = std::move(prompt.secret);
    if (logInUser(context, pin, dialogs_, texts_) != UserLoginResult::LoggedIn) {
        return false;
    }
    window.update([](WindowStateData& state) { state.pinVerified = true; });
    return true;
}
