#pragma once

#include "service/ServiceOperation.h"
#include "service/ServiceRecords.h"
#include "service/TransportSettings.h"
#include "settings/TextSource.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

class Dialogs;
struct WindowStateData;

// What every service call needs besides its own fields.
struct CallFrameInputs {
    QString serviceUrl;
    QByteArray serviceNamespace;
    QString tokenSerial;
    bool vietnamese = false;  // the holder's language file is the Vietnamese one
    QByteArray clientId;
    QByteArray clientSecret;
    QString caFile;  // trust anchors beside the system's; may be empty
    TransportLimits limits;

    // The window's service address and token serial, the installed language, and the
    // deployment's namespace, client identifier and secret and CA file.
    static CallFrameInputs installed(const WindowStateData& window);
};

struct CallOptions {
    bool showWait = true;                // the wait dialog while the call runs
    bool reportTransportFailure = true;  // text 305 when the service cannot be reached
    // A stop request ends the call within about a second as a transport failure, reported to
    // nobody: whoever asked for the stop is no longer waiting for the answer.
    std::stop_token stop;
};

enum class CallVerdict {
    TransportFailure,  // nothing usable came back: no connection, a broken answer or a stop
    NoResult,          // the answer had no "return"
    Refused,           // responseCode not 0; its message was shown
    Done,              // responseCode 0
};

struct CallOutcome {
    CallVerdict verdict = CallVerdict::TransportFailure;
    int error = 0;                                     // the runtime's code
    std::optional<TokenWs::TokenWSResponse> response;  // with Refused and Done

    bool done() const { return verdict == CallVerdict::Done; }
};

// The frame every service call runs in: the request that identifies the token and proves the
// client's origin, the wait dialog around the call, and one way of telling the holder what went
// wrong. Usable from any thread: it talks to the holder only through Dialogs.
class ServiceCallFrame {
public:
    // texts defaults to the installed language texts.
    ServiceCallFrame(CallFrameInputs inputs, Dialogs& dialogs, TextSource texts = {});

    // A request with tokenInfo (tokenSn, tokenVersion, useLanguageVN) and authenticationCode set;
    // the caller adds the fields of its operation.
    TokenWs::TokenWSRequest newRequest() const;

    // Calls the operation and judges the answer: a transport failure shows text 305 (unless the
    // options say otherwise or a stop was requested), a refusal shows the service's
    // responseMessage; both with caption text 90 and the error icon. An answer that is not a
    // 200 answer, or whose "return" lacks responseCode, is a transport failure.
    CallOutcome call(ServiceOperation operation, const TokenWs::TokenWSRequest& request,
                     CallOptions options = {}) const;

private:
    CallFrameInputs inputs_;
    Dialogs& dialogs_;
    TextSource texts_;
};

// MD5 of the UTF-8 bytes of serial, client identifier and client secret, in that order, as 32
// upper-case hexadecimal digits.
QByteArray authenticationCode(const QString& tokenSerial, const QByteArray& clientId,
                              const QByteArray& clientSecret);

// The token model descriptor sent as tokenVersion: fixed JSON, laid out as a pretty-printing
// writer does.
QString tokenModelDescriptor();
