#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

#include <functional>

// An `openssl ocsp` responder answering from the database of a test PKI on 127.0.0.1. It is
// killed when this object goes, and by the kernel when the test process dies first.
class OcspResponder {
public:
    OcspResponder() = default;
    OcspResponder(const OcspResponder&) = delete;
    OcspResponder& operator=(const OcspResponder&) = delete;
    ~OcspResponder() { stop(); }

    // The responder answers from a copy of the database taken at start, so `prepare` issues and
    // revokes what the test needs, naming the port, before it starts. A port taken by someone else
    // between the choice and the start makes it try again on another one. False when it never came
    // up.
    bool start(const QString& pki, const QString& signerCertificate, const QString& signerKey,
               const std::function<bool(quint16 port)>& prepare);
    void stop();

    quint16 port() const { return port_; }
    // What the responder wrote to its standard output and error, for failure messages.
    QByteArray output() const;

private:
    bool startOn(const QString& pki, const QString& signerCertificate, const QString& signerKey,
                 quint16 port);

    QTemporaryDir logDir_;
    pid_t pid_ = -1;
    quint16 port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago.
quint16 freeLoopbackPort();
