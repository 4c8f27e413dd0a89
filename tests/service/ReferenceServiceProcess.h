#pragma once

#include "service/CallFrame.h"
#include "service/TransportSettings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// One request as the reference service recorded it.
struct RecordedRequest {
    QByteArray raw;       // HTTP request line, headers and body as received
    QJsonObject summary;  // operation, soapAction, authenticated, mode, request (JSON form)

    QByteArray headers() const { return raw.left(raw.indexOf("\r\n\r\n") + 4); }
    QByteArray body() const { return raw.mid(raw.indexOf("\r\n\r\n") + 4); }
};

// The testbed's reference TokenWS service, started for one test on an ephemeral port with the
// given scenario, and stopped with the object (or by itself when the test process dies).
class ReferenceServiceProcess {
public:
    static constexpr const char* kNamespace = "http://tokenws.norvane.test/";

    explicit ReferenceServiceProcess(const QJsonObject& scenario,
                                     const QStringList& extraArguments = {});
    ~ReferenceServiceProcess();

    bool started() const { return port_ > 0; }
    QString failure() const { return failure_; }
    int port() const { return port_; }
    QString url(const QString& host = QStringLiteral("127.0.0.1")) const;
    QList<RecordedRequest> requests() const;

    // The directory the service takes queued work from before each answer (its --queue).
    QString queueDir() const;
    // Queues work ({"tokens": {serial: {...}}}) as testbed/tokenws/queue-work does: written
    // under a temporary name, then renamed to a *.json name after every earlier one.
    bool queueWork(const QJsonObject& work);

    // The test PKI, made once per build tree and shared by the tests.
    static QString pkiDirectory();
    static QString pkiFile(const QString& name);
    // clientId, clientSecret and tripleDesKey of the testbed's secrets.
    static QByteArray clientId();
    static QByteArray clientSecret();
    static QByteArray tripleDesKey();

    // A request that identifies the token to the service (tokenSn, authenticationCode).
    static TokenWs::TokenWSRequest requestFor(const QString& tokenSerial);

    // Transport settings and frame inputs that reach this service and trust its certificate.
    TransportSettings transport() const;
    CallFrameInputs frameInputs(const QString& tokenSerial) const;

private:
    QTemporaryDir work_;
    QProcess process_;
    int port_ = 0;
    int queued_ = 0;
    QString failure_;
};
