/*
 * Changes the user PIN on the token and turns each way it can end into a message for the holder
 * and an outcome for the caller. The free function works in a fixed order: session and token
 * limits, local checks, a warning about remaining tries, the change itself, then the reason for a
 * refusal. It reaches the token only through the interface, and the context-backed class passes
 * those calls on to one context, whose session must be open before the limits are read.
 */
#include "pin/PinChange.h"

#include "platform/Secret.h"
#include "settings/TextFormat.h"
#include "token/UserLogin.h"
#include "ui/Dialogs.h"

bool ContextPinChangeToken::openSession() {
    return context_.openSession() == OpenSessionResult::Open;
}

bool ContextPinChangeToken::readTokenInfo(CK_TOKEN_INFO& info) {
    info = CK_TOKEN_INFO{};
    return context_.readTokenInfo(info);
}

CK_RV ContextPinChangeToken::changeUserPin(const QByteArray& oldPin, const QByteArray& newPin) {
    return context_.changeUserPin(oldPin, newPin);
}

PinTries ContextPinChangeToken::readUserPinTries() {
    return ::readUserPinTries(context_);
}

PinChangeOutcome changeUserPin(PinChangeToken& token, Dialogs& dialogs, const TextSource& texts,
                               const QString& oldPin, const QString& newPin,
                               const QString& confirmation) {
    const QString caption = texts(TextId::Caption);
    auto tell = [&](const QString& text, MessageIcon icon) {
        dialogs.showMessage(text, caption, icon);
    };

    CK_TOKEN_INFO info{};
    if (!token.openSession() || !token.readTokenInfo(info)) {
        tell(texts(TextId::TokenUnreadable), MessageIcon::Error);
        return {PinChangedFlag::Keep, false, PinChangeResult::TokenUnreadable};
    }
    const qint64 minimum = qint64(info.ulMinPinLen);
    const qint64 maximum = qint64(info.ulMaxPinLen);
    const QString lengthText = fillNumbers(texts(TextId::PinLengthRange), {minimum, maximum});
    // Both limits are inclusive and the old PIN is checked too: with limits 4 and 8, "1234" passes
    // and "123" in any field ends the attempt.
    for (const QString* pin : {&oldPin, &newPin, &confirmation}) {
        if (pin->size() < minimum || pin->size() > maximum) {
            tell(lengthText, MessageIcon::Warning);
            return {PinChangedFlag::Keep, false, PinChangeResult::LengthOutOfRange};
        }
    }
    if (newPin != confirmation) {
        tell(texts(TextId::PinMismatch), MessageIcon::Warning);
        return {PinChangedFlag::Keep, false, PinChangeResult::Mismatch};
    }

    // Asked after the local checks, so the holder weighs the risk only for input that would really
    // be sent.
    if (!mayRiskUserPin(token.readUserPinTries(), dialogs, texts)) {
        return {PinChangedFlag::Keep, false, PinChangeResult::NotSent};
    }

    QByteArray oldBytes = oldPin.toUtf8();
    QByteArray newBytes = newPin.toUtf8();
    const CK_RV rv = token.changeUserPin(oldBytes, newBytes);
    // The byte copies are wiped before any message opens, so they don't stay in memory while the
    // holder reads it.
    wipeBytes(oldBytes);
    wipeBytes(newBytes);
    if (rv == CKR_OK) {
        tell(texts(TextId::PinChanged), MessageIcon::Information);
        return {PinChangedFlag::Set, true, PinChangeResult::Changed};
    }
    if (rv == CKR_PIN_LEN_RANGE) {
        tell(lengthText, MessageIcon::Warning);
        return {PinChangedFlag::Keep, false, PinChangeResult::LengthOutOfRange};
    }
    // Read again because the refused attempt may have spent a try; the count from before the
    // change is out of date.
    const PinTries tries = token.readUserPinTries();
    if (tries.locked()) {
        tell(texts(TextId::PinLocked), MessageIcon::Warning);
        return {PinChangedFlag::Keep, true, PinChangeResult::Locked};
    }
    tellUserPinRefused(dialogs, texts, tries);
    if (tries.known == PinTries::Known::Nothing) {
        return {PinChangedFlag::Clear, true, PinChangeResult::StatusUnreadable};
    }
    return {PinChangedFlag::Keep, true, PinChangeResult::WrongPin};
}
