#pragma once

#include "platform/Secret.h"
#include "requests/SubjectName.h"
#include "service/ServiceRecords.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The request forms and the compensation prompt; each sends its own fields with the same
// pipeline.
enum class RequestForm { Registration, Renewal, ReIssue, ChangeInformation, Compensation };

// What a request form knows about the request it shows: set when the form opens, kept while the
// holder works in it.
struct RequestState {
    RequestForm form = RequestForm::Registration;
    // A request the authority approved and handed back (sent with sendCsr after a key pair is
    // made); otherwise a new request (sent with requestCertificate, nothing made on the token).
    bool pendingMode = false;
    // The profiles of the chosen kind, and the position of the chosen one; -1 while the holder
    // has chosen none.
    QList<TokenWs::CertificationProfileDetail> profiles;
    int profileIndex = -1;
    // The pending request's values.
    std::optional<int> requestId;
    QString sessionId;
    std::optional<int> certificationProfileId;
    int keySize = 0;
    bool backupKey = false;  // the key pair is made in software and escrowed with the authority
    QString subjectDn;       // the authority's subject; the built one once sent
    QString phoneContract;
    QString emailContract;
    // Pending renewal, change of information and re-issue: whether the authority wants a new key
    // pair (otherwise the replaced certificate's own, or for a re-issue the one it holds in
    // escrow), and whether the replaced certificate goes once the new one is installed.
    bool generateNewKeyPair = true;
    bool deleteOldCertificate = false;
    // A re-issue with the key pair held in escrow: the sealed PKCS#8 key, how it is sealed (3: to
    // the client key; 1: under a key text that is itself sealed to the client key) and that key
    // text.
    QString escrowedKey;
    int encryptionId = 0;
    QString encryptionKey;
    // responseCode of the form's last sendCsr answer; 0 when the form opens. While it is 1 the
    // authority has refused the request for now and the form sends nothing more.
    int lastResponseCode = 0;
};

// What the holder entered, copied from the form's controls on the window thread, so that the
// submission never touches a widget.
struct RequestInput {
    SubjectFields subject;  // kind, identifier types, field rows, province, country
    QString phoneContract;
    QString emailContract;
    // The certificate a renewal or change of information replaces.
    QString oldSerialNumber;
    // The subject of that certificate, as the name encoder takes it and as the service writes
    // it; a renewal sends it instead of a subject built from the fields.
    QString certificateSubject;
    QString certificateSubjectDn;
    // The key container of that certificate: a request without a new key pair is signed with its
    // key.
    QByteArray certificateContainer;
    // The authority of the catalogue the form shows.
    QString caName;
    // The user PIN typed into the compensation prompt itself, which logs in with it instead of
    // passing the PIN gate. One buffer for every copy of the input on its way to the worker; the
    // submission wipes it as soon as the token has taken or refused it.
    std::shared_ptr<Secret> pin;
};
