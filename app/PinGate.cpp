#include "app/PinGate.h"

#include "requests/PinRefusal.h"
#include "token/TokenContext.h"

#include <utility>

PinGate::PinGate(Dialogs& dialogs, TextSource texts)
    : dialogs_(dialogs), texts_(std::move(texts)) {}

void PinGate::tell(TextId id, MessageIcon icon) const {
    tell(texts_(id), icon);
}

void PinGate::tell(const QString& text, MessageIcon icon) const {
    dialogs_.showMessage(text, texts_(TextId::Caption), icon);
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

    CK_TOKEN_INFO info{};
    if (context.openSession() != OpenSessionResult::Open || !context.readTokenInfo(info)) {
        tell(TextId::TokenUnreadable, MessageIcon::Error);
        return false;
    }
    // Checked here so that a PIN the token cannot take does not spend one of its tries.
    const auto length = CK_ULONG(pin.characterCount());
    if (length < info.ulMinPinLen || length > info.ulMaxPinLen) {
        tell(fillNumbers(texts_(TextId::PinLengthRange),
                         {qint64(info.ulMinPinLen), qint64(info.ulMaxPinLen)}),
             MessageIcon::Warning);
        return false;
    }
    if (context.loginUser(pin.view()) == CKR_OK) {
        window.update([](WindowStateData& state) { state.pinVerified = true; });
        return true;
    }
    PinStatus status;
    if (context.readPinStatus(status) == PinStatusResult::Read) {
        tellUserPinRefused(dialogs_, texts_, status.userLeft);
    }
    return false;
}
