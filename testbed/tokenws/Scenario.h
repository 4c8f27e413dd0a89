#pragma once

#include "testbed/tokenws/KeyEscrow.h"
#include "testbed/tokenws/KeyHandout.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// How the reference service answers one request.
struct Answer {
    // normal, slow, stall, fault, http500, truncated, oversized or raw (see README.md)
    QString mode = QStringLiteral("normal");
    QJsonObject settings;  // the scenario entry that chose the mode (seconds, bytes, body...)
    QJsonObject response;  // the tokenWSResponse, for normal and slow answers
    bool omitReturn = false;
    bool authenticated = false;
    // What the service found in the request, added to its record (the escrowed keys of sendCsr).
    QJsonObject record;
};

// Issues a certificate for a PKCS#10 request (base64 DER or PEM); returns the certificate as
// base64 DER, or nothing on failure.
using CertificateIssuer = std::function<std::optional<QByteArray>(const QByteArray& csr, int days)>;

// The scenario file and what the service has learnt since it started: commands and work items
// that were reported done are gone, requests that got their certificate are gone from their
// authentication codes, stored customer records are kept. Thread-safe.
class Scenario {
public:
    struct Secrets {
        QByteArray clientId;
        QByteArray clientSecret;
        QByteArray tripleDesKey;  // seals the PINs of queued commands
    };

    // Reads the JSON scenario file; files it names are relative to its directory. PINs to be
    // sealed need a usable key in the secrets.
    static std::unique_ptr<Scenario> load(const QString& path, Secrets secrets, QString* error);

    Scenario(QJsonObject root, QString directory, Secrets secrets);
    void setIssuer(CertificateIssuer issuer);
    // Opens the private keys that sendCsr requests escrow with the service.
    void setKeyEscrow(KeyEscrow escrow);
    // Seals escrowed keys that work items hand back to the client.
    void setKeyHandout(KeyHandout handout);
    // Work queued in this directory (see README.md) is taken before each answer.
    void setQueue(QString directory);

    // The answer to one request; request is the tokenWSRequest in its JSON form.
    Answer answer(const QString& operation, const QJsonObject& request);

private:
    void takeQueuedWork();
    // The tokens with the work of one queued file added; nothing, with the reason, when the file
    // is not shaped as queued work.
    std::optional<QJsonObject> tokensWithWork(const QJsonObject& work, QString* error) const;
    bool authentic(const QJsonObject& request) const;
    QJsonObject respond(const QString& operation, const QJsonObject& request, QJsonObject& token,
                        QJsonObject& record);
    // Work items for the renewals and changes of information the request asks for.
    void acceptRequests(const QJsonObject& request, QJsonObject& token);
    int nextRequestId(const QJsonObject& token);
    // The work items as they are answered: escrowed keys sealed afresh.
    QJsonArray handedOut(const QJsonArray& items) const;
    QJsonObject sendCsr(const QJsonObject& request, QJsonObject& token, QJsonObject& record);
    // The answer entry with the certificate issued for the entry's request; nothing when it could
    // not be issued.
    std::optional<QJsonObject> issue(const QJsonObject& entry, const QJsonObject& options) const;
    // The record of what the escrowed key of entry number index holds (see README.md).
    QJsonObject checkEscrow(qsizetype index, const QJsonObject& entry,
                            const EVP_PKEY* requestKey) const;
    // The document a token's "digitalCertification" names; a generated one names the certificate.
    QByteArray document(const QJsonObject& source, const QString& certificate) const;
    QJsonObject takeAnswerEntry(const QString& operation, QJsonObject& token);

    QMutex mutex_;
    QJsonObject root_;
    QString directory_;
    QString queue_;
    Secrets secrets_;
    CertificateIssuer issuer_;
    std::optional<KeyEscrow> escrow_;
    std::optional<KeyHandout> handout_;
    // Request ids of the work items made from requests start here, above the scenario's own.
    int nextRequestId_ = 70001;
};
