/*
 * Sends the holder's request to have the token unlocked and reports how it ended. Input is checked
 * first, then the serial is read, and only then is the service called, so a failure at either
 * earlier step sends nothing. The serial reader is passed in; readTokenSerial has the matching
 * signature and opens a context of its own.
 */
#include "pin/UnlockRequest.h"

#include "token/TokenSerial.h"
#include "token/TokenContext.h"
#include "ui/Dialogs.h"

std::optional<TextId> checkUnlockRequest(const UnlockRequestInput& input) {
    if (input.email.isEmpty() || input.phone.isEmpty()) {
        return TextId::RequiredFieldEmpty;
    }
    const char16_t first = input.email.front().unicode();
    // Only the first character is tested, and only for ASCII: "é" and "1" are refused.
    if (!((first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z'))) {
        return TextId::EmailMustStartWithLetter;
    }
    return std::nullopt;
}

UnlockRequestResult sendUnlockRequest(CallFrameInputs frameInputs,
                                      const std::function<std::optional<QString>()>& readSerial,
                                      Dialogs& dialogs, const TextSource& texts,
                                      const UnlockRequestInput& input,
                                      const std::stop_token& stop) {
    const QString caption = texts(TextId::Caption);
    if (const std::optional<TextId> refusal = checkUnlockRequest(input)) {
        dialogs.showMessage(texts(*refusal), caption, MessageIcon::Error);
        // The cast relies on the two refusal texts having the numbers of FieldMissing (241) and
        // EmailNotLetter (185).
        return UnlockRequestResult(int(*refusal));
    }
    const std::optional<QString> serial = readSerial();
    if (!serial) {
        dialogs.showMessage(texts(TextId::TokenUnreadable), caption, MessageIcon::Error);
        return UnlockRequestResult::TokenUnreadable;
    }

    // Must be set before the inputs are moved into the frame.
    frameInputs.tokenSerial = *serial;
    const ServiceCallFrame frame(std::move(frameInputs), dialogs, texts);
    TokenWs::TokenWSRequest request = frame.newRequest();
    request.requestUnlock =
        TokenWs::RequestUnlockObject{input.email, QString(input.phone).remove(u' ')};
    CallOptions options;
    // The failure message is shown below instead, where a stop can be told from a real failure.
    options.reportTransportFailure = false;
    options.stop = stop;
    const CallOutcome outcome = frame.call(ServiceOperation::RequestUnlock, request, options);
    switch (outcome.verdict) {
        case CallVerdict::TransportFailure:
            // A stopped call also arrives as a transport failure, so the stop token decides
            // whether the holder sees a message.
            if (stop.stop_requested()) {
                return UnlockRequestResult::Cancelled;
            }
            dialogs.showMessage(texts(TextId::UnlockRequestFailed), caption, MessageIcon::Warning);
            return UnlockRequestResult::NotSent;
        case CallVerdict::NoResult:
            return UnlockRequestResult::NoResult;
        case CallVerdict::Refused:
            return UnlockRequestResult::ServiceRefused;
        case CallVerdict::Done:
            break;
    }
    dialogs.showMessage(texts(TextId::UnlockRequestSent), caption, MessageIcon::Information);
    return UnlockRequestResult::Sent;
}

std::optional<QString> readTokenSerial() {
    TokenContext context;
    CK_TOKEN_INFO info{};
    if (context.openSession() != OpenSessionResult::Open || !context.readTokenInfo(info)) {
        return std::nullopt;
    }
    return tokenSerialText(info);
}
