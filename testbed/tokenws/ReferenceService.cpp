/*
 * Answers SOAP requests on one connection as a scenario dictates, including with faults, delays
 * and broken responses, and logs what came in. The Connection in soap->user ties the parts
 * together: receiveAndKeep collects the raw bytes there, and parseHeadersAndCheckPath turns away
 * other paths before a body is read. Each operation then runs through handle, which checks the
 * SOAPAction, asks the scenario, records the request and acts on the mode. It either returns a
 * result for the engine to serialise, or writes raw bytes and returns SOAP_STOP so that the engine
 * adds no response of its own.
 */
#include "testbed/tokenws/ReferenceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

namespace {

// The one path the service answers on, as the authority publishes it.
constexpr std::string_view kServicePath = "/TokenService/TokenWS";

// Takes fractions of a second; zero or less returns at once.
void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        // A scenario can ask for any status number, so one not listed still gets a complete line,
        // such as "HTTP/1.1 418 Status".
        default:
            return "Status";
    }
}

QByteArray statusLine(int status) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
}

// Opens the envelope up to and including the return element. It is kept apart from envelopeEnd so
// that a mode can stop in the middle or put any amount of content between the two; both must get
// the same operation for the tags to match.
QByteArray envelopeStart(const char* operation, const std::string& serviceNamespace) {
    return QByteArray(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:ns1=\"") +
           QByteArray::fromStdString(serviceNamespace) + "\"><SOAP-ENV:Body><ns1:" + operation +
           "Response><return>";
}

QByteArray envelopeEnd(const char* operation) {
    return QByteArray("</return></ns1:") + operation +
           "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The path of a request target: a proxied request names the whole address ("https://host/..."),
// and the query, if any, is not part of what a server dispatches on.
std::string_view pathOf(std::string_view target) {
    const std::size_t scheme = target.find("://");
    if (scheme != std::string_view::npos && scheme < target.find('/')) {
        const std::size_t path = target.find('/', scheme + 3);
        target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
    }
    return target.substr(0, target.find('?'));
}

}  // namespace

// Stands in front of the receive function kept in the Connection and passes its result on
// unchanged. soap->user must point to the Connection before the engine reads anything.
size_t receiveAndKeep(struct soap* soap, char* buffer, size_t length) {
    auto* connection = static_cast<Connection*>(soap->user);
    if (connection->answered) {
        // Zero is the end of input to the engine, which stops it from waiting for the body of a
        // request that has already been refused.
        return 0;
    }
    const size_t received = connection->receive(soap, buffer, length);
    connection->bytes.append(buffer, qsizetype(received));
    return received;
}

int parseHeadersAndCheckPath(struct soap* soap) {
    auto* connection = static_cast<Connection*>(soap->user);
    // This has to run first, since it fills in soap->path. For another path its own result is
    // dropped in favour of the refusal.
    const int parsed = connection->parseHeaders(soap);
    if (pathOf(soap->path) != kServicePath && connection->service != nullptr) {
        return connection->service->refuseOtherPath();
    }
    return parsed;
}

// Only references are kept to the namespaces, scenario, log and connection, so all four must
// outlive the service.
ReferenceService::ReferenceService(struct soap* soap, const WireNamespaces& namespaces,
                                   Scenario& scenario, RequestLog& log, Connection& connection)
    : TokenWSService(soap),
      namespaces_(namespaces),
      scenario_(scenario),
      log_(log),
      connection_(connection) {}

void ReferenceService::TokenWSService_init(soap_mode imode, soap_mode omode) {
    TokenWSService::TokenWSService_init(imode, omode);
    namespaces_.install(soap);
}

// The name serves twice: pasted into the generated type names, and as text for handle, which
// builds the expected action and the log entry from it. return_ goes by reference so that handle
// can set it, and a missing request arrives there as null.
#define TM_OPERATION(name)                                                              \
    int ReferenceService::name(ns1__##name* request, ns1__##name##Response& response) { \
        return handle(#name, request != nullptr ? request->tokenWSRequest : nullptr,    \
                      response.return_);                                                \
    }

TM_OPERATION(getTokenInfo)
TM_OPERATION(setStatusInfo)
TM_OPERATION(getRequest)
TM_OPERATION(getCertificationProfilesAndCAs)
TM_OPERATION(sendCsr)
TM_OPERATION(requestCertificate)
TM_OPERATION(requestUnlock)
TM_OPERATION(getCustomerInfo)
TM_OPERATION(setCustomerInfo)
TM_OPERATION(getDigitalCertification)

#undef TM_OPERATION

int ReferenceService::refuseOtherPath() {
    // Recorded before the answer goes out; the bytes kept so far are what was received up to the
    // end of the headers, possibly with some of the body.
    recordRefusal(QStringLiteral("no service at this path"));
    const QByteArray body = "<html><body><h1>404 Not Found</h1></body></html>\n";
    sendRaw(statusLine(404) + "Content-Type: text/html\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // The engine goes on reading after its header parser whatever that answers: the request ends
    // here, so nothing more is read and the engine has nothing more to answer.
    connection_.answered = true;
    // Marks what is already buffered as used up and drops the character read ahead; the answered
    // flag stops further reads from the connection.
    soap->bufidx = soap->buflen;
    soap->ahead = 0;
    return soap->error = SOAP_STOP;
}

void ReferenceService::recordRefusal(const QString& reason) {
    const int sequence =
        log_.record(QStringLiteral("refused"), connection_.bytes,
                    {{QStringLiteral("operation"), QStringLiteral("refused")},
                     {QStringLiteral("reason"), reason},
                     {QStringLiteral("path"), QString::fromUtf8(soap->path)},
                     {QStringLiteral("soapAction"),
                      QString::fromUtf8(soap->action != nullptr ? soap->action : "")}});
    connection_.recorded = true;
    std::fprintf(stderr, "tokenws-service: #%d refused: %s\n", sequence, qPrintable(reason));
}

// The shared course of all operations. The request is logged before the mode is acted on, so it is
// on record even if the client gives up during a delay. Modes that write their own bytes return
// SOAP_STOP; a fault or an ordinary answer is left to the engine to send.
int ReferenceService::handle(const char* operation, const ns1__tokenWSRequest* request,
                             ns1__tokenWSResponse*& result) {
    // Reading the request rewrote the table's encoding entry.
    namespaces_.install(soap);
    const QString name = QString::fromLatin1(operation);
    // A SOAP server dispatches on the action: one naming another operation, or none, is the
    // client's fault and changes nothing.
    const QByteArray action = QByteArray::fromStdString(namespaces_.serviceNamespace()) +
                              "TokenWS/" + operation + "Request";
    // The match is exact. For getTokenInfo it is the service namespace followed directly by
    // "TokenWS/getTokenInfoRequest".
    if (soap->action == nullptr || action != soap->action) {
        const QString reason = QStringLiteral("The SOAPAction does not name %1.").arg(name);
        recordRefusal(reason);
        // The engine sends the fault after this method has returned, so the text is copied into
        // memory the context manages.
        return soap_sender_fault(soap, soap_strdup(soap, reason.toUtf8().constData()), nullptr);
    }
    const QJsonObject requestJson =
        request != nullptr ? WireJson::requestToJson(*request) : QJsonObject();
    const Answer answer = scenario_.answer(name, requestJson);

    // Starts from the scenario's own entries; the inserts below replace any with the same key.
    QJsonObject summary = answer.record;
    summary.insert(QStringLiteral("operation"), name);
    summary.insert(QStringLiteral("soapAction"),
                   QString::fromUtf8(soap->action ? soap->action : ""));
    summary.insert(QStringLiteral("authenticated"), answer.authenticated);
    summary.insert(QStringLiteral("mode"), answer.mode);
    summary.insert(QStringLiteral("request"), requestJson);
    const int sequence = log_.record(name, connection_.bytes, summary);
    connection_.recorded = true;
    std::fprintf(stderr, "tokenws-service: #%d %s %s\n", sequence, operation,
                 qPrintable(answer.mode));

    const QJsonObject& settings = answer.settings;
    const QString& mode = answer.mode;
    // "slow" is the one mode here that goes on to the ordinary answer at the end. "stall" also
    // waits but then stops without sending anything.
    if (mode == QStringLiteral("slow")) {
        pause(settings.value(QStringLiteral("seconds")).toDouble(3));
    } else if (mode == QStringLiteral("stall")) {
        pause(settings.value(QStringLiteral("seconds")).toDouble(600));
        return SOAP_STOP;
    } else if (mode == QStringLiteral("fault")) {
        const QByteArray text = settings.value(QStringLiteral("faultString"))
                                    .toString(QStringLiteral("Internal service failure"))
                                    .toUtf8();
        return soap_receiver_fault(soap, soap_strdup(soap, text.constData()), nullptr);
    } else if (mode == QStringLiteral("http500")) {
        sendRaw(statusLine(500) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        return SOAP_STOP;
    } else if (mode == QStringLiteral("truncated")) {
        const QByteArray body = envelopeStart(operation, namespaces_.serviceNamespace()) +
                                "<responseCode>0</responseCode><responseMessage>cut sh";
        // Content-Length promises twice what is sent: a client told to expect 600 bytes gets 300
        // and then the end of the connection.
        sendRaw(statusLine(200) + "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                QByteArray::number(body.size() * 2) + "\r\nConnection: close\r\n\r\n" + body);
        return SOAP_STOP;
    } else if (mode == QStringLiteral("trickle")) {
        // The result is not needed: a failed send means the client has gone, and the request ends
        // the same way.
        sendTrickle(operation, answer);
        return SOAP_STOP;
    } else if (mode == QStringLiteral("oversized")) {
        sendEndless(operation, answer);
        return SOAP_STOP;
    } else if (mode == QStringLiteral("raw")) {
        QByteArray body = settings.value(QStringLiteral("body")).toString().toUtf8();
        // bodyFile wins over body whenever it is present, even if it cannot be opened, which gives
        // an empty body.
        if (settings.contains(QStringLiteral("bodyFile"))) {
            QFile file(settings.value(QStringLiteral("bodyFile")).toString());
            body = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        const QByteArray contentType = settings.value(QStringLiteral("contentType"))
                                           .toString(QStringLiteral("text/xml; charset=utf-8"))
                                           .toUtf8();
        sendRaw(statusLine(settings.value(QStringLiteral("status")).toInt(200)) + "Content-Type: " +
                contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body);
        return SOAP_STOP;
    }

    // Reached for "slow" after its pause and for any mode not matched above. A null result leaves
    // the response without its return value.
    result = answer.omitReturn ? nullptr : WireJson::responseFromJson(answer.response, arena_);
    return SOAP_OK;
}

// Writes through the context's send function directly, past the engine's own HTTP and XML output,
// so the bytes must already hold the status line and headers. Non-zero means the send failed.
int ReferenceService::sendRaw(const QByteArray& bytes) {
    return soap->fsend(soap, bytes.constData(), size_t(bytes.size()));
}

// An answer that goes on until the client stops reading, or up to "bytes" bytes of body.
int ReferenceService::sendEndless(const char* operation, const Answer& answer) {
    // Without a positive "bytes" there is no Content-Length, and only a failed send ends the loop
    // below.
    const qint64 limit = qint64(answer.settings.value(QStringLiteral("bytes")).toDouble(0));
    QByteArray start =
        envelopeStart(operation, namespaces_.serviceNamespace()) + "<responseMessage>";
    const QByteArray end =
        "</responseMessage><responseCode>0</responseCode>" + envelopeEnd(operation);
    if (sendRaw(
            statusLine(200) + "Content-Type: text/xml; charset=utf-8\r\n" +
            (limit > 0 ? "Content-Length: " + QByteArray::number(limit) + "\r\n" : QByteArray()) +
            "Connection: close\r\n\r\n" + start)) {
        return soap->error;
    }
    const QByteArray filler(64 * 1024, 'A');
    // Counts body bytes only, as Content-Length does, so the envelope's start is included and the
    // headers are not.
    qint64 sent = start.size();
    while (limit <= 0 || sent + filler.size() + end.size() <= limit) {
        if (sendRaw(filler)) {
            std::fprintf(stderr, "tokenws-service: client stopped reading after %lld bytes\n",
                         static_cast<long long>(sent));
            return soap->error;
        }
        sent += filler.size();
    }
    // Fills the body up to the exact limit. With a limit of 200000, a start of 300 bytes and an
    // end of 200, three fillers of 65536 bring sent to 196908, leaving 2892 here. The filler stays
    // inside responseMessage, so the closing tags still fit.
    const QByteArray rest(limit - sent - end.size(), 'A');
    return sendRaw(rest + end);
}

// An answer that never stops coming and never completes: one byte every interval, so no single
// wait is long, for "seconds" in all.
int ReferenceService::sendTrickle(const char* operation, const Answer& answer) {
    const double interval = answer.settings.value(QStringLiteral("interval")).toDouble(0.5);
    const double seconds = answer.settings.value(QStringLiteral("seconds")).toDouble(600);
    const QByteArray start = envelopeStart(operation, namespaces_.serviceNamespace());
    // The length promises a million bytes more than the start. With the default settings about
    // 1200 spaces follow, so the client is still waiting for the rest when the connection ends.
    if (sendRaw(statusLine(200) + "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                QByteArray::number(start.size() + 1000000) + "\r\nConnection: close\r\n\r\n" +
                start)) {
        return soap->error;
    }
    // Adds up the pauses asked for rather than reading a clock, so time spent in sending is not
    // counted.
    for (double waited = 0; waited < seconds; waited += interval) {
        pause(interval);
        if (sendRaw(" ")) {
            return soap->error;
        }
    }
    return SOAP_OK;
}
