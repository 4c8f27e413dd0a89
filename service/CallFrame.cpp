/*
 * Carries out a call to the token web service and reduces its result to one verdict. Callers start
 * from newRequest, which fills in the token data and authentication code, and hand the request to
 * call. That shows the wait notice if asked, sends the request, then tests for transport failure,
 * a missing response and a nonzero response code, in that order. The connection settings come from
 * inputs_, apart from the proxy and the stop token.
 */
#include "service/CallFrame.h"

#include "platform/Proxy.h"
#include "service/TokenWsClient.h"
#include "settings/LanguageTexts.h"
#include "ui/Dialogs.h"

#include <QCryptographicHash>

ServiceCallFrame::ServiceCallFrame(CallFrameInputs inputs, Dialogs& dialogs, TextSource texts)
    : inputs_(std::move(inputs)),
      dialogs_(dialogs),
      texts_(texts ? std::move(texts) : installedTexts()) {}

TokenWs::TokenWSRequest ServiceCallFrame::newRequest() const {
    TokenWs::TokenInfo info;
    info.tokenSn = inputs_.tokenSerial;
    info.tokenVersion = tokenModelDescriptor();
    info.useLanguageVN = inputs_.vietnamese;

    TokenWs::TokenWSRequest request;
    request.tokenInfo = info;
    // Uses the same serial as tokenInfo above, so the code and the serial sent with it agree.
    request.authenticationCode = QString::fromLatin1(
        authenticationCode(inputs_.tokenSerial, inputs_.clientId, inputs_.clientSecret));
    return request;
}

CallOutcome ServiceCallFrame::call(ServiceOperation operation,
                                   const TokenWs::TokenWSRequest& request,
                                   CallOptions options) const {
    TransportSettings transport;
    transport.endpoint = inputs_.serviceUrl;
    transport.serviceNamespace = inputs_.serviceNamespace;
    transport.caFile = inputs_.caFile;
    transport.proxy = Proxy::fromEnvironment();
    transport.limits = inputs_.limits;
    transport.stop = options.stop;

    if (options.showWait) {
        dialogs_.showWait(texts_(TextId::PleaseWait));
    }
    CallResult result = TokenWsClient::call(transport, operation, request);
    // Closed before the result is examined, so none of the returns below leaves the notice open
    // and no message competes with it.
    if (options.showWait) {
        dialogs_.closeWait();
    }

    CallOutcome outcome;
    outcome.error = result.error;
    if (result.transportFailed()) {
        // A call that was asked to stop fails without a message, but the verdict is still
        // TransportFailure.
        if (options.reportTransportFailure && !options.stop.stop_requested()) {
            dialogs_.showMessage(texts_(TextId::ServiceUnreachable), texts_(TextId::Caption),
                                 MessageIcon::Error);
        }
        outcome.verdict = CallVerdict::TransportFailure;
        return outcome;
    }
    // No message is shown for this case; the caller learns of it from NoResult and the copied
    // error.
    if (!result.response) {
        outcome.verdict = CallVerdict::NoResult;
        return outcome;
    }
    // Moved before the code is tested, so a refused call still gives its caller the response and
    // its code.
    outcome.response = std::move(result.response);
    if (outcome.response->responseCode != 0) {
        dialogs_.showMessage(outcome.response->responseMessage.value_or(QString()),
                             texts_(TextId::Caption), MessageIcon::Error);
        outcome.verdict = CallVerdict::Refused;
        return outcome;
    }
    outcome.verdict = CallVerdict::Done;
    return outcome;
}

// Joins the serial, id and secret without separators and gives 32 upper-case hex digits. Changing
// the order of the parts or the letter case changes the code.
QByteArray authenticationCode(const QString& tokenSerial, const QByteArray& clientId,
                              const QByteArray& clientSecret) {
    return QCryptographicHash::hash(tokenSerial.toUtf8() + clientId + clientSecret,
                                    QCryptographicHash::Md5)
        .toHex()
        .toUpper();
}

QString tokenModelDescriptor() {
    return QStringLiteral(
        "{\n"
        "    \"version\" : \"HARD_TOKEN_DOROD2003\",\n"
        "    \"releaseDt\" : \"191108\"\n"
        "}");
}
