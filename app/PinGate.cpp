#include "app/PinGate.h"

#include "token/TokenContext.h"
#include "ui/FormData.h"

#include <openssl/crypto.h>

#include <utility>

namespace {

// Holds the PIN for as long as the gate needs it and wipes it afterwards.
class PinBuffer {
public:
    explicit PinBuffer(QByteArray pin) : pin_(std::move(pin)) { pin_.detach(); }
    ~PinBuffer() { OPENSSL_cleanse(pin_.data(), size_t(pin_.size())); }
    PinBuffer(const PinBuffer&) = delete;
    PinBuffer& operator=(const PinBuffer&) = delete;

    const QByteArray& bytes() const { return pin_; }

private:
    QByteArray pin_;
};

}  // namespace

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
    if (window.snapshot().pinVerified) {
        return true;
    }
    FormResult prompt = dialogs_.runForm(FormRequest{FormKind::PinPrompt, {}});
    if (!prompt.accepted) {
        return false;
    }
    const PinBuffer pin(prompt.output.take(FormData::pin).toByteArray());
    prompt.output.clear();

    CK_TOKEN_INFO info{};
    if (context.openSession() != OpenSessionResult::Open || !context.readTokenInfo(info)) {
        tell(TextId::TokenUnreadable, MessageIcon::Error);
        return false;
    }
    // Checked here so that a PIN the token cannot take does not spend one of its tries.
    const auto length = CK_ULONG(QString::fromUtf8(pin.bytes()).size());
    if (length < info.ulMinPinLen || length > info.ulMaxPinLen) {
        tell(fillNumbers(texts_(TextId::PinLengthRange),
                         {qint64(info.ulMinPinLen), qint64(info.ulMaxPinLen)}),
             MessageIcon::Warning);
        return false;
    }
    if (context.loginUser(pin.bytes()) == CKR_OK) {
        window.update([](WindowStateData& state) { state.pinVerified = true; });
        return true;
    }
    PinStatus status;
    if (context.readPinStatus(status) != PinStatusResult::Read) {
        return false;
    }
    if (status.userLeft == 0) {
        tell(TextId::PinLocked, MessageIcon::Information);
    } else {
        tell(texts_(TextId::WrongPinTriesLeft) + QString::number(status.userLeft),
             MessageIcon::Error);
    }
    return false;
}
