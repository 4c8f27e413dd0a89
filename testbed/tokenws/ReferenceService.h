#pragma once

#include "service/WireNamespaces.h"
#include "testbed/tokenws/RequestLog.h"
#include "testbed/tokenws/Scenario.h"
#include "testbed/tokenws/WireJson.h"

#include "soapTokenWSService.h"

#include <QByteArray>

class ReferenceService;

// One accepted connection: what came in, as it came.
struct Connection {
    size_t (*receive)(struct soap*, char*, size_t) = nullptr;
    int (*parseHeaders)(struct soap*) = nullptr;
    ReferenceService* service = nullptr;
    QByteArray bytes;
    bool recorded = false;
    // Answered before its body was read: nothing more is read from the connection.
    bool answered = false;
};

// Records what reaches the engine; installed as the context's receive function.
size_t receiveAndKeep(struct soap* soap, char* buffer, size_t length);
// Reads the HTTP request line and headers, then lets the service refuse a request for another
// path; installed as the context's header parser.
int parseHeadersAndCheckPath(struct soap* soap);

// The TokenWS operations of the reference service, for one connection: every request is recorded,
// then answered as the scenario says.
class ReferenceService : public TokenWSService {
public:
    ReferenceService(struct soap* soap, const WireNamespaces& namespaces, Scenario& scenario,
                     RequestLog& log, Connection& connection);

    // The engine re-initialises the context before each dispatch, putting the generated
    // namespace table back; ours goes in after it.
    void TokenWSService_init(soap_mode imode, soap_mode omode) override;

    int getTokenInfo(ns1__getTokenInfo* request, ns1__getTokenInfoResponse& response) override;
    int setStatusInfo(ns1__setStatusInfo* request, ns1__setStatusInfoResponse& response) override;
    int getRequest(ns1__getRequest* request, ns1__getRequestResponse& response) override;
    int getCertificationProfilesAndCAs(
        ns1__getCertificationProfilesAndCAs* request,
        ns1__getCertificationProfilesAndCAsResponse& response) override;
    int sendCsr(ns1__sendCsr* request, ns1__sendCsrResponse& response) override;
    int requestCertificate(ns1__requestCertificate* request,
                           ns1__requestCertificateResponse& response) override;
    int requestUnlock(ns1__requestUnlock* request, ns1__requestUnlockResponse& response) override;
    int getCustomerInfo(ns1__getCustomerInfo* request,
                        ns1__getCustomerInfoResponse& response) override;
    int setCustomerInfo(ns1__setCustomerInfo* request,
                        ns1__setCustomerInfoResponse& response) override;
    int getDigitalCertification(ns1__getDigitalCertification* request,
                                ns1__getDigitalCertificationResponse& response) override;

    // What a real server answers for another path: HTTP 404, before the body is read.
    int refuseOtherPath();

private:
    int handle(const char* operation, const ns1__tokenWSRequest* request,
               ns1__tokenWSResponse*& result);
    void recordRefusal(const QString& reason);
    int sendRaw(const QByteArray& bytes);
    int sendEndless(const char* operation, const Answer& answer);
    int sendTrickle(const char* operation, const Answer& answer);

    const WireNamespaces& namespaces_;
    Scenario& scenario_;
    RequestLog& log_;
    Connection& connection_;
    WireArena arena_;
};
