/*
 * Plays a token service from a JSON script, keeping the state of each token in root_ and changing
 * it as requests are carried out. load() checks a script before a Scenario exists; answer() then
 * takes in queued work, authenticates the request, finds the token and its scripted answer entry,
 * and lets respond() work on a trial copy of the token. That copy replaces the stored token only
 * when the final responseCode is 0. Calls through answer() and the setters are serialised by
 * mutex_, and the member functions that answer() calls take no lock of their own.
 */
#include "testbed/tokenws/Scenario.h"

#include "testbed/tokenws/PdfDocument.h"
#include "testbed/tokenws/PinSealing.h"
#include "testbed/tokenws/SigningRequest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

#include <algorithm>
#include <cstdio>

namespace {

// Configured fields win and the arguments only fill gaps: {"responseCode": 9} keeps 9 and gets the
// default message. A missing configuration reads as an empty object, so both defaults apply. Other
// configured fields pass through to the client.
QJsonObject refusal(const QJsonValue& configured, int code, const QString& message) {
    QJsonObject response = configured.toObject();
    if (!response.contains(QStringLiteral("responseCode"))) {
        response.insert(QStringLiteral("responseCode"), code);
    }
    if (!response.contains(QStringLiteral("responseMessage"))) {
        response.insert(QStringLiteral("responseMessage"), message);
    }
    return response;
}

// Removes the first entry of list whose field equals value (case-insensitive for text).
void removeFirst(QJsonArray& list, const QString& field, const QJsonValue& value) {
    for (qsizetype i = 0; i < list.size(); ++i) {
        // An entry that is not an object, or lacks the field, gives an undefined value here;
        // callers that pass an undefined value would match such an entry.
        const QJsonValue item = list.at(i).toObject().value(field);
        const bool same = value.isString()
                              ? item.toString().compare(value.toString(), Qt::CaseInsensitive) == 0
                              : item == value;
        if (same) {
            // Stops at the first match, so two entries with the same value need two calls to go.
            // Returning at once also means that the index is not used after the list has shifted.
            list.removeAt(i);
            return;
        }
    }
}

// The list is taken by value, so the caller's array stays as it was and the result has to be
// stored.
QJsonArray appended(QJsonArray list, const QJsonArray& more) {
    for (const QJsonValue& value : more) {
        list.append(value);
    }
    return list;
}

// A field that is absent or of the given type.
bool absentOr(const QJsonObject& object, const QString& field, QJsonValue::Type type) {
    // A field present as JSON null has the type Null and fails the check; only a missing field is
    // excused.
    return !object.contains(field) || object.value(field).type() == type;
}

// Customer records are kept per certificate: records with the same serial number (case
// ignored; a record without one is the token's own) are the same record.
bool sameCustomer(const QJsonObject& a, const QJsonObject& b) {
    const QJsonValue first = a.value(QStringLiteral("serialNumber"));
    const QJsonValue second = b.value(QStringLiteral("serialNumber"));
    // Settled before the text comparison, because an undefined value would turn into empty text
    // there. "0a1b" and "0A1B" are one record, two records without a number are one record, and a
    // record without a number differs from "0A1B".
    if (first.isUndefined() || second.isUndefined()) {
        return first.isUndefined() && second.isUndefined();
    }
    return first.toString().compare(second.toString(), Qt::CaseInsensitive) == 0;
}

// The stored record of each certificate asked for, in the order asked; a certificate without one
// is answered with the record as it was asked.
QJsonArray customerRecordsFor(const QJsonArray& asked, const QJsonArray& stored) {
    QJsonArray answer;
    for (const QJsonValue& value : asked) {
        const auto found = std::find_if(stored.begin(), stored.end(), [&](const QJsonValue& s) {
            return sameCustomer(s.toObject(), value.toObject());
        });
        // One answer is appended for each record asked for, so a certificate asked for twice is
        // answered twice.
        answer.append(found != stored.end() ? QJsonValue(*found) : value);
    }
    return answer;
}

// The stored records with the sent ones in place of the records of the same certificates; the
// records of new certificates are added.
QJsonArray withCustomerRecords(QJsonArray stored, const QJsonArray& sent) {
    // A sent record replaces the stored one whole; fields it leaves out are lost, not merged.
    // Since appended records are searched too, a second sent record for the same new certificate
    // replaces the first.
    for (const QJsonValue& value : sent) {
        const auto found = std::find_if(stored.begin(), stored.end(), [&](const QJsonValue& s) {
            return sameCustomer(s.toObject(), value.toObject());
        });
        if (found != stored.end()) {
            *found = value;
        } else {
            stored.append(value);
        }
    }
    return stored;
}

QString pemText(const QByteArray& base64Der) {
    QString text = QStringLiteral("-----BEGIN CERTIFICATE-----\n");
    // The input is one unbroken run of base64, cut here into lines of 64 characters. mid() returns
    // what is left at the end, so 100 characters become lines of 64 and 36.
    for (qsizetype at = 0; at < base64Der.size(); at += 64) {
        text += QString::fromLatin1(base64Der.mid(at, 64)) + QLatin1Char('\n');
    }
    return text + QStringLiteral("-----END CERTIFICATE-----\n");
}

// Requests that got their certificate are gone from every authentication code; a code left with
// an empty list has been used.
void forgetIssuedRequests(QJsonObject& token, const QJsonArray& requestIds) {
    // Returning early keeps a token without pendingRequests from gaining an empty object.
    if (requestIds.isEmpty() || !token.contains(QStringLiteral("pendingRequests"))) {
        return;
    }
    QJsonObject pending = token.value(QStringLiteral("pendingRequests")).toObject();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        QJsonArray left;
        for (const QJsonValue& item : it.value().toArray()) {
            // JSON values are compared with their type, so an issued id of 7 does not match a
            // pending "7".
            if (!requestIds.contains(item.toObject().value(QStringLiteral("requestId")))) {
                left.append(item);
            }
        }
        // The code keeps its key even when nothing is left: with request 7 issued, "123456":
        // [{"requestId": 7}] becomes "123456": []. respond() tells a used code from an unknown one
        // by that key, so removing it would change the answer to getRequest.
        it.value() = left;
    }
    token.insert(QStringLiteral("pendingRequests"), pending);
}

// The escrowed keys named by a token's work items and pending requests can be handed out.
bool escrowedKeysUsable(const QJsonObject& token, const QString& directory, QString* error) {
    if (!KeyHandout::checkItems(token.value(QStringLiteral("workItems")).toArray(), directory,
                                error)) {
        return false;
    }
    const QJsonObject pending = token.value(QStringLiteral("pendingRequests")).toObject();
    // Iterating over a JSON object yields its values, so the lambda sees the request list of each
    // authentication code. The search stops at the first list that fails.
    return std::all_of(pending.begin(), pending.end(), [&](const QJsonValue& items) {
        return KeyHandout::checkItems(items.toArray(), directory, error);
    });
}

// The largest requestId among a token's work items and pending requests.
int largestRequestId(const QJsonObject& token) {
    // Stays 0 when there are no requests. toInt() gives 0 for a missing id or one that is no
    // number, so such items do not affect the result.
    int largest = 0;
    const auto look = [&largest](const QJsonArray& items) {
        for (const QJsonValue& item : items) {
            largest = std::max(largest, item.toObject().value(QStringLiteral("requestId")).toInt());
        }
    };
    look(token.value(QStringLiteral("workItems")).toArray());
    // Pending requests count as well, so that a new work item does not get an id already waiting
    // under an authentication code.
    const QJsonObject pending = token.value(QStringLiteral("pendingRequests")).toObject();
    for (const QJsonValue& items : pending) {
        look(items.toArray());
    }
    return largest;
}

}  // namespace

// Returns null with *error set on failure, so error must point to a string.
std::unique_ptr<Scenario> Scenario::load(const QString& path, Secrets secrets, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Covers both a syntax error, which leaves the document null, and valid JSON with something
    // other than an object at the top.
    if (!document.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object: %2").arg(path, parseError.errorString());
        return nullptr;
    }
    // Relative file names in the script are resolved against the script's own directory, not the
    // directory the service was started in.
    const QString directory = QFileInfo(path).absolutePath();
    const QJsonObject tokens = document.object().value(QStringLiteral("tokens")).toObject();
    // A trial run: the sealed commands are thrown away and the script keeps the plain ones,
    // because getTokenInfo seals them again for each answer. Failing here reports a bad command or
    // key at start rather than in the middle of a test.
    for (auto it = tokens.begin(); it != tokens.end(); ++it) {
        QString sealError;
        if (!PinSealing::sealCommands(
                it.value().toObject().value(QStringLiteral("tokenBehaviors")).toArray(),
                secrets.tripleDesKey, &sealError) ||
            !escrowedKeysUsable(it.value().toObject(), directory, &sealError)) {
            *error = QStringLiteral("%1: token %2: %3").arg(path, it.key(), sealError);
            return nullptr;
        }
    }
    // The secrets are moved only now, since the loop above still needs the key in them.
    return std::make_unique<Scenario>(document.object(), directory, std::move(secrets));
}

// Takes the root as it is; load() does the checking before it gets here.
Scenario::Scenario(QJsonObject root, QString directory, Secrets secrets)
    : root_(std::move(root)), directory_(std::move(directory)), secrets_(std::move(secrets)) {}

// Waits for the mutex that answer() holds, so the issuer changes between two requests and not
// during one. With an empty issuer, sendCsr answers issueFailure for an entry it has to issue.
void Scenario::setIssuer(CertificateIssuer issuer) {
    QMutexLocker lock(&mutex_);
    issuer_ = std::move(issuer);
}

// Until this is called, checkEscrow() cannot open keys sent with encryptionId 3 and records that
// as the reason.
void Scenario::setKeyEscrow(KeyEscrow escrow) {
    QMutexLocker lock(&mutex_);
    escrow_ = std::move(escrow);
}

// Until this is called, handedOut() removes escrowedKey from the items it returns.
void Scenario::setKeyHandout(KeyHandout handout) {
    QMutexLocker lock(&mutex_);
    handout_ = std::move(handout);
}

// An empty directory turns the queue off.
void Scenario::setQueue(QString directory) {
    QMutexLocker lock(&mutex_);
    queue_ = std::move(directory);
}

// Holds the mutex for the whole call: tokens are copied out of root_, changed and written back,
// and a second request in between would have its changes overwritten.
Answer Scenario::answer(const QString& operation, const QJsonObject& request) {
    QMutexLocker lock(&mutex_);
    // Done before the token is looked up, so work queued before a request is seen by that same
    // request. It also happens when authentication then fails.
    takeQueuedWork();
    Answer answer;
    answer.authenticated = authentic(request);
    // Returns before a token is touched, so a request that fails authentication does not use up a
    // scripted answer.
    if (!answer.authenticated) {
        answer.response = refusal(root_.value(QStringLiteral("authFailure")), 401,
                                  QStringLiteral("The client could not be authenticated."));
        return answer;
    }

    const QString serial = request.value(QStringLiteral("tokenInfo"))
                               .toObject()
                               .value(QStringLiteral("tokenSn"))
                               .toString();
    QJsonObject tokens = root_.value(QStringLiteral("tokens")).toObject();
    // A serial without an entry of its own is answered as "*". If the script has no "*" either,
    // the request is refused as an unknown token.
    QString key = tokens.contains(serial) ? serial : QStringLiteral("*");
    if (!tokens.contains(key)) {
        answer.response = refusal(root_.value(QStringLiteral("unknownToken")), 3,
                                  QStringLiteral("The token is not registered."));
        return answer;
    }

    QJsonObject token = tokens.value(key).toObject();
    // Takes the entry out of token before the trial copy is made, so a list of answers moves on
    // even when the request is refused or its changes are dropped.
    const QJsonObject entry = takeAnswerEntry(operation, token);
    answer.mode = entry.value(QStringLiteral("mode")).toString(QStringLiteral("normal"));
    answer.settings = entry;
    // Turned into a full path here, because code that gets only the answer does not know the
    // script's directory. filePath() leaves an absolute path unchanged.
    if (entry.contains(QStringLiteral("bodyFile"))) {
        answer.settings.insert(
            QStringLiteral("bodyFile"),
            QDir(directory_).filePath(entry.value(QStringLiteral("bodyFile")).toString()));
    }
    answer.omitReturn = entry.value(QStringLiteral("omitReturn")).toBool();

    // What a carried-out request changes is kept only when the answer says it was carried out.
    QJsonObject changed = token;
    // In other modes the operation is not carried out: response and record stay as they were, and
    // the token changes only by the used answer entry.
    if (answer.mode == QStringLiteral("normal") || answer.mode == QStringLiteral("slow")) {
        answer.response = respond(operation, request, changed, answer.record);
        // Overrides go on top of the computed response, field by field, before the code is tested.
        // With {"responseCode": 9} scripted for setStatusInfo, the client sees 9 and the finished
        // commands stay on the token.
        const QJsonObject overrides = entry.value(QStringLiteral("response")).toObject();
        for (auto it = overrides.begin(); it != overrides.end(); ++it) {
            answer.response.insert(it.key(), it.value());
        }
        if (answer.response.value(QStringLiteral("responseCode")).toInt() == 0) {
            // Work and customer records made for one token are its own: a token answered as
            // "*" gets a copy of its own, as with queued work.
            if (changed.value(QStringLiteral("workItems")) !=
                    token.value(QStringLiteral("workItems")) ||
                changed.value(QStringLiteral("customerInfo")) !=
                    token.value(QStringLiteral("customerInfo"))) {
                // When serial "A1" is answered as "*" and its renewal adds a work item, the result
                // is stored under "A1" and "*" stays as it was, its list of answers included. A
                // missing list and an empty one count as different, so gaining an empty workItems
                // also gives the token its own copy.
                key = serial;
            }
            token = changed;
        }
    }
    // Written back after a refusal too, since the used answer entry has to be remembered. Both
    // inserts are needed because tokens is a copy of what root_ holds.
    tokens.insert(key, token);
    root_.insert(QStringLiteral("tokens"), tokens);
    return answer;
}

void Scenario::takeQueuedWork() {
    if (queue_.isEmpty()) {
        return;
    }
    // The files come sorted by name, so 001.json is applied before 002.json, and the second builds
    // on the tokens the first one left in root_.
    const QDir queue(queue_);
    // Only whole files: a writer puts its work under another name and renames it to *.json.
    for (const QString& name :
         queue.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const QString path = queue.filePath(name);
        QFile file(path);
        QString error;
        // Stays empty when the file cannot be opened, parsed or accepted; all three end in the
        // rejection below with their own error text.
        std::optional<QJsonObject> tokens;
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
        } else {
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
            // Closed before the file may be renamed below, which Windows does not allow while it
            // is open.
            file.close();
            if (parseError.error != QJsonParseError::NoError) {
                error = parseError.errorString();
            } else {
                // A document with an array at the top gives an empty object here and is then
                // rejected for having no "tokens".
                tokens = tokensWithWork(document.object(), &error);
            }
        }
        if (!tokens) {
            // The new ending takes the file out of the *.json filter; otherwise it would be read
            // and rejected again with each request. The file is kept, so its content can be looked
            // at.
            const QByteArray rejected = QFile::encodeName(path + QStringLiteral(".rejected"));
            std::rename(QFile::encodeName(path).constData(), rejected.constData());
            std::fprintf(stderr, "tokenws-service: queued %s rejected: %s\n", qPrintable(name),
                         qPrintable(error));
            continue;
        }
        // Taken once: work whose file cannot be removed would come again with the next request.
        if (!file.remove()) {
            std::fprintf(stderr, "tokenws-service: queued %s left alone: cannot remove it: %s\n",
                         qPrintable(name), qPrintable(file.errorString()));
            continue;
        }
        // Stored only after the file is gone. The result holds all tokens, not just the queued
        // ones, because tokensWithWork() starts from a copy of the current ones.
        root_.insert(QStringLiteral("tokens"), *tokens);
        std::fprintf(stderr, "tokenws-service: queued %s taken\n", qPrintable(name));
    }
}

// Works on a copy and returns it only when each token in the file is accepted, so one bad token
// rejects the whole file and leaves the state unchanged.
std::optional<QJsonObject> Scenario::tokensWithWork(const QJsonObject& work, QString* error) const {
    const QJsonValue queued = work.value(QStringLiteral("tokens"));
    if (!queued.isObject()) {
        *error = QStringLiteral("no \"tokens\" object");
        return std::nullopt;
    }
    QJsonObject tokens = root_.value(QStringLiteral("tokens")).toObject();
    const QJsonObject queuedTokens = queued.toObject();
    for (auto it = queuedTokens.begin(); it != queuedTokens.end(); ++it) {
        const QJsonObject add = it.value().toObject();
        // Empty when the field has the wrong type; the list check then passes trivially and
        // absentOr() is what rejects the token.
        const QJsonObject pending = add.value(QStringLiteral("pendingRequests")).toObject();
        const bool shaped = it.value().isObject() &&
                            absentOr(add, QStringLiteral("tokenBehaviors"), QJsonValue::Array) &&
                            absentOr(add, QStringLiteral("workItems"), QJsonValue::Array) &&
                            absentOr(add, QStringLiteral("pendingRequests"), QJsonValue::Object) &&
                            absentOr(add, QStringLiteral("tokenInfo"), QJsonValue::Object) &&
                            std::all_of(pending.begin(), pending.end(),
                                        [](const auto& list) { return list.isArray(); });
        if (!shaped) {
            *error = QStringLiteral("token %1: not shaped as queued work").arg(it.key());
            return std::nullopt;
        }
        const QJsonArray commands = add.value(QStringLiteral("tokenBehaviors")).toArray();
        QString sealError;
        // As in load(), the sealing is only tried out; the plain commands are what gets stored.
        if (!PinSealing::sealCommands(commands, secrets_.tripleDesKey, &sealError) ||
            !escrowedKeysUsable(add, directory_, &sealError)) {
            *error = QStringLiteral("token %1: %2").arg(it.key(), sealError);
            return std::nullopt;
        }

        // A serial seen for the first time starts as a copy of "*", scripted answers included, and
        // later changes to "*" do not reach it. The copy comes from tokens, not root_: keys are
        // sorted and "*" comes before digits and letters, so a "*" in the same file is already
        // merged.
        QJsonObject token = tokens.contains(it.key())
                                ? tokens.value(it.key()).toObject()
                                : tokens.value(QStringLiteral("*")).toObject();
        // New commands and work items go behind those still waiting, so earlier work keeps its
        // place.
        token.insert(QStringLiteral("tokenBehaviors"),
                     appended(token.value(QStringLiteral("tokenBehaviors")).toArray(), commands));
        token.insert(QStringLiteral("workItems"),
                     appended(token.value(QStringLiteral("workItems")).toArray(),
                              add.value(QStringLiteral("workItems")).toArray()));
        QJsonObject requests = token.value(QStringLiteral("pendingRequests")).toObject();
        // Requests for a known code join its list. A used code, whose list is empty, becomes valid
        // again this way.
        for (auto otp = pending.begin(); otp != pending.end(); ++otp) {
            requests.insert(otp.key(),
                            appended(requests.value(otp.key()).toArray(), otp.value().toArray()));
        }
        token.insert(QStringLiteral("pendingRequests"), requests);
        QJsonObject info = token.value(QStringLiteral("tokenInfo")).toObject();
        const QJsonObject newInfo = add.value(QStringLiteral("tokenInfo")).toObject();
        // Merged field by field, so queued work can change one value and leave the rest. A nested
        // object is replaced whole.
        for (auto field = newInfo.begin(); field != newInfo.end(); ++field) {
            info.insert(field.key(), field.value());
        }
        // Without this test a token with no information would gain an empty tokenInfo, and
        // getTokenInfo would start to send it.
        if (!info.isEmpty()) {
            token.insert(QStringLiteral("tokenInfo"), info);
        }
        tokens.insert(it.key(), token);
    }
    return tokens;
}

bool Scenario::authentic(const QJsonObject& request) const {
    const QByteArray serial = request.value(QStringLiteral("tokenInfo"))
                                  .toObject()
                                  .value(QStringLiteral("tokenSn"))
                                  .toString()
                                  .toUtf8();
    // The code is the MD5 of serial number, client id and client secret joined without separators,
    // as 32 hex digits. The comparison is case-sensitive, so the upper case matters. A request
    // without a serial number is hashed with an empty one.
    const QByteArray expected =
        QCryptographicHash::hash(serial + secrets_.clientId + secrets_.clientSecret,
                                 QCryptographicHash::Md5)
            .toHex()
            .toUpper();
    return request.value(QStringLiteral("authenticationCode")).toString().toLatin1() == expected;
}

QJsonObject Scenario::takeAnswerEntry(const QString& operation, QJsonObject& token) {
    QJsonObject answers = token.value(QStringLiteral("answers")).toObject();
    const QJsonValue entry = answers.value(operation);
    // A single object serves every call alike. An operation without an entry gives an empty
    // object, which answer() reads as mode "normal" without overrides.
    if (!entry.isArray()) {
        return entry.toObject();
    }
    // A list is used up one answer per call; its last answer stays.
    QJsonArray list = entry.toArray();
    // first() on an empty list gives an undefined value, so an empty list acts like no entry.
    const QJsonObject first = list.first().toObject();
    // With [a, b] the first call gets a and leaves [b]; the second and later calls get b. The
    // shortened list goes into the caller's token, which answer() stores.
    if (list.size() > 1) {
        list.removeFirst();
        answers.insert(operation, list);
        token.insert(QStringLiteral("answers"), answers);
    }
    return first;
}

// Changes go into token, the trial copy that answer() may still drop, and notes about the request
// into record. An operation not named below is answered with responseCode 0 alone.
QJsonObject Scenario::respond(const QString& operation, const QJsonObject& request,
                              QJsonObject& token, QJsonObject& record) {
    QJsonObject response{{QStringLiteral("responseCode"), 0}};
    // A field the token lacks is left out of the response rather than sent as null.
    const auto copy = [&](const QString& from, const QString& to) {
        if (token.contains(from)) {
            response.insert(to, token.value(from));
        }
    };

    if (operation == QStringLiteral("getTokenInfo")) {
        copy(QStringLiteral("tokenInfo"), QStringLiteral("tokenInfo"));
        if (token.contains(QStringLiteral("tokenBehaviors"))) {
            // Sealed afresh for every answer, as the authority does; checked when loaded.
            QString error;
            response.insert(
                QStringLiteral("tokenBehaviors"),
                PinSealing::sealCommands(token.value(QStringLiteral("tokenBehaviors")).toArray(),
                                         secrets_.tripleDesKey, &error)
                    .value_or(QJsonArray()));
        }
        if (token.contains(QStringLiteral("workItems"))) {
            response.insert(QStringLiteral("certificateRequests"),
                            handedOut(token.value(QStringLiteral("workItems")).toArray()));
        }
    } else if (operation == QStringLiteral("setStatusInfo")) {
        QJsonArray behaviors = token.value(QStringLiteral("tokenBehaviors")).toArray();
        // Each reported entry removes one command of its type, ignoring case. Only the type is
        // looked at: reporting a command is enough to finish it, whatever else the entry says.
        for (const QJsonValue& done : request.value(QStringLiteral("tokenBehaviors")).toArray()) {
            removeFirst(behaviors, QStringLiteral("type"),
                        done.toObject().value(QStringLiteral("type")));
        }
        token.insert(QStringLiteral("tokenBehaviors"), behaviors);
        QJsonArray items = token.value(QStringLiteral("workItems")).toArray();
        for (const QJsonValue& done :
             request.value(QStringLiteral("certificateRequests")).toArray()) {
            const QJsonValue requestId = done.toObject().value(QStringLiteral("requestId"));
            // An undefined id would equal the missing id of a work item without one and remove
            // that item.
            if (!requestId.isUndefined()) {
                removeFirst(items, QStringLiteral("requestId"), requestId);
            }
        }
        token.insert(QStringLiteral("workItems"), items);
    } else if (operation == QStringLiteral("getRequest")) {
        const QString otp = request.value(QStringLiteral("otp")).toString();
        const QJsonObject pending = token.value(QStringLiteral("pendingRequests")).toObject();
        // An unknown code and a used one get different refusals, which is why
        // forgetIssuedRequests() leaves empty lists behind.
        if (!pending.contains(otp)) {
            return refusal(root_.value(QStringLiteral("unknownOtp")), 2,
                           QStringLiteral("The authentication code is not valid."));
        }
        const QJsonArray items = pending.value(otp).toArray();
        if (items.isEmpty()) {
            return refusal(root_.value(QStringLiteral("usedOtp")), 5,
                           QStringLiteral("This authentication code has already been used."));
        }
        // Fetching does not use up the code; its requests stay until sendCsr issues their
        // certificates, so a client can ask again.
        response.insert(QStringLiteral("certificateRequests"), handedOut(items));
    } else if (operation == QStringLiteral("getCertificationProfilesAndCAs")) {
        copy(QStringLiteral("catalogue"), QStringLiteral("certificationProfilesAndCAs"));
    } else if (operation == QStringLiteral("sendCsr")) {
        return sendCsr(request, token, record);
    } else if (operation == QStringLiteral("requestCertificate")) {
        // The answer is responseCode 0 whether or not an entry was accepted; the client sees new
        // work with its next getTokenInfo.
        acceptRequests(request, token);
    } else if (operation == QStringLiteral("getCustomerInfo")) {
        const QJsonArray asked = request.value(QStringLiteral("customerInfo")).toArray();
        // An empty or missing list asks for every stored record.
        if (asked.isEmpty()) {
            copy(QStringLiteral("customerInfo"), QStringLiteral("customerInfo"));
        } else {
            response.insert(
                QStringLiteral("customerInfo"),
                customerRecordsFor(asked, token.value(QStringLiteral("customerInfo")).toArray()));
        }
    } else if (operation == QStringLiteral("setCustomerInfo")) {
        token.insert(QStringLiteral("customerInfo"),
                     withCustomerRecords(token.value(QStringLiteral("customerInfo")).toArray(),
                                         request.value(QStringLiteral("customerInfo")).toArray()));
    } else if (operation == QStringLiteral("getDigitalCertification")) {
        if (token.contains(QStringLiteral("digitalCertification"))) {
            const QJsonObject source =
                token.value(QStringLiteral("digitalCertification")).toObject();
            const QString certificate = request.value(QStringLiteral("certificateRequests"))
                                            .toArray()
                                            .first()
                                            .toObject()
                                            .value(QStringLiteral("serialNumber"))
                                            .toString();
            // Only a generated document prints the serial number, so only that kind needs the
            // request to name a certificate. Other sources are served without one.
            if (source.value(QStringLiteral("generated")).toBool() && certificate.isEmpty()) {
                return refusal(root_.value(QStringLiteral("unknownCertificate")), 7,
                               QStringLiteral("The request names no certificate."));
            }
            response.insert(QStringLiteral("digitalCertification"),
                            QString::fromLatin1(document(source, certificate).toBase64()));
        }
    }
    // requestUnlock is only recorded.
    return response;
}

void Scenario::acceptRequests(const QJsonObject& request, QJsonObject& token) {
    const QJsonValue accept = token.value(QStringLiteral("acceptRequests"));
    // Only a literal false turns this off. A missing setting or true goes on with empty options,
    // and so with the defaults below.
    if (accept == QJsonValue(false)) {
        return;
    }
    const QJsonObject options = accept.toObject();
    QJsonArray items = token.value(QStringLiteral("workItems")).toArray();
    for (const QJsonValue& value : request.value(QStringLiteral("certificateRequests")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString type = entry.value(QStringLiteral("type")).toString();
        const QString oldSerial = entry.value(QStringLiteral("oldSerialNumber")).toString();
        // Other types, and entries that name no old certificate, are skipped without an error; the
        // rest of the call still counts.
        if ((type != QStringLiteral("RENEWAL") && type != QStringLiteral("CHANGE_INFO")) ||
            oldSerial.isEmpty()) {
            continue;
        }
        // The token does not hold the items made in this loop yet, so it is the counter in
        // nextRequestId_ that keeps two entries of one call apart.
        const int requestId = nextRequestId(token);
        QJsonObject item{
            {QStringLiteral("type"), type},
            {QStringLiteral("requestId"), requestId},
            {QStringLiteral("sessionId"), QStringLiteral("session-%1").arg(requestId)},
            {QStringLiteral("oldSerialNumber"), oldSerial},
            {QStringLiteral("keysize"), options.value(QStringLiteral("keysize")).toInt(2048)},
            {QStringLiteral("generateNewKeyPair"),
             options.value(QStringLiteral("generateNewKeyPair")).toBool(true)},
            {QStringLiteral("deleteOldCertficate"),
             options.value(QStringLiteral("deleteOldCertficate")).toBool(true)},
            {QStringLiteral("backupKeyEnabled"),
             options.value(QStringLiteral("backupKeyEnabled")).toBool(false)}};
        // The profile named in the request wins over the configured renewalProfileId. With
        // neither, the field is left out of the item.
        const QJsonValue profile = entry.contains(QStringLiteral("certificationProfileId"))
                                       ? entry.value(QStringLiteral("certificationProfileId"))
                                       : options.value(QStringLiteral("renewalProfileId"));
        if (!profile.isUndefined()) {
            item.insert(QStringLiteral("certificationProfileId"), profile);
        }
        // A subjectDn sent with a RENEWAL is ignored; only CHANGE_INFO carries it over.
        if (type == QStringLiteral("CHANGE_INFO") && entry.contains(QStringLiteral("subjectDn"))) {
            item.insert(QStringLiteral("subjectDn"), entry.value(QStringLiteral("subjectDn")));
        }
        items.append(item);
    }
    token.insert(QStringLiteral("workItems"), items);
}

int Scenario::nextRequestId(const QJsonObject& token) {
    // Above both the ids given out before and those on the token: with the counter at 3 and a
    // largest id of 7 the result is 8, and the next call gives at least 9. The counter is shared
    // by all tokens and not set back when answer() drops the change, so ids may have gaps.
    const int requestId = std::max(nextRequestId_, largestRequestId(token) + 1);
    nextRequestId_ = requestId + 1;
    return requestId;
}

QJsonArray Scenario::handedOut(const QJsonArray& items) const {
    QString error;
    std::optional<QJsonArray> sealed =
        handout_ ? handout_->sealItems(items, directory_, &error) : std::nullopt;
    // Without a handout the code below runs for items with no escrowed key too; they come back
    // unchanged.
    if (sealed) {
        return *sealed;
    }
    // Checked when the scenario or the queued work was read; what fails now is answered without
    // the key, so the client opens no form for it.
    std::fprintf(stderr, "tokenws-service: escrowed key not handed out: %s\n",
                 qPrintable(handout_ ? error : QStringLiteral("no client certificate (--pki)")));
    QJsonArray bare;
    for (const QJsonValue& item : items) {
        QJsonObject object = item.toObject();
        object.remove(QStringLiteral("escrowedKey"));
        // The number and order of the items are kept, and an entry that is not an object is passed
        // on as it is.
        bare.append(item.isObject() ? QJsonValue(object) : item);
    }
    return bare;
}

// Runs over the entries twice: first to read requests and check escrowed keys, then to issue. Only
// the second pass calls the issuer.
QJsonObject Scenario::sendCsr(const QJsonObject& request, QJsonObject& token, QJsonObject& record) {
    const QJsonObject issueFailure =
        refusal(root_.value(QStringLiteral("issueFailure")), 4,
                QStringLiteral("The certificate could not be issued."));
    // Every entry is checked before anything is issued: a refused call leaves no certificate in
    // the CA database.
    const QJsonArray entries = request.value(QStringLiteral("certificateRequests")).toArray();
    // Has one element per entry, at the same index; the issuing loop relies on that to skip
    // entries without a request.
    QList<bool> withRequest;
    bool badRequest = false;
    bool escrowRefused = false;
    QJsonArray escrow;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        const QByteArray csr = entry.value(QStringLiteral("csr")).toString().toUtf8();
        const std::optional<SigningRequest> signing =
            csr.isEmpty() ? std::nullopt : SigningRequest::read(csr);
        // An entry without a csr is no error, it just gets no certificate. The loop goes on after
        // a bad entry so that the record covers the escrowed keys of all entries.
        badRequest = badRequest || (!csr.isEmpty() && !signing);
        withRequest.append(signing.has_value());
        if (entry.contains(QStringLiteral("pkcs8PrivateKey"))) {
            const QJsonObject found =
                checkEscrow(i, entry, signing ? signing->publicKey() : nullptr);
            // Keys sealed another way are answered as before: this service holds no key for them.
            escrowRefused =
                escrowRefused || (found.value(QStringLiteral("encryptionId")).toInt() == 3 &&
                                  !found.value(QStringLiteral("matchesCsr")).toBool());
            escrow.append(found);
        }
    }
    // Recorded before the refusals below, so the log shows what was found for a refused call too.
    if (!escrow.isEmpty()) {
        record.insert(QStringLiteral("escrow"), escrow);
    }
    // An unreadable request is reported ahead of an escrow problem when a call has both.
    if (badRequest) {
        return issueFailure;
    }
    if (escrowRefused) {
        return refusal(root_.value(QStringLiteral("escrowFailure")), 6,
                       QStringLiteral("The escrowed private key could not be opened, or it does "
                                      "not belong to the certificate request."));
    }

    QJsonArray issued;
    QJsonArray issuedRequestIds;
    const QJsonObject options = token.value(QStringLiteral("issueCertificates")).toObject();
    // Issuing is on unless the token's options say false. Turned off, the call still succeeds with
    // an empty list, and the requests stay pending.
    if (options.value(QStringLiteral("enabled")).toBool(true)) {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (!withRequest.at(i)) {
                continue;
            }
            const QJsonObject entry = entries.at(i).toObject();
            const std::optional<QJsonObject> answer = issue(entry, options);
            if (!answer) {
                // Leaves before forgetIssuedRequests(), so the requests of this call stay under
                // their authentication code.
                return issueFailure;
            }
            issued.append(*answer);
            if (entry.contains(QStringLiteral("requestId"))) {
                issuedRequestIds.append(entry.value(QStringLiteral("requestId")));
            }
        }
    }
    // Touches only pendingRequests; a work item stays until the client reports it with
    // setStatusInfo.
    forgetIssuedRequests(token, issuedRequestIds);
    return {{QStringLiteral("responseCode"), 0}, {QStringLiteral("certificateRequests"), issued}};
}

std::optional<QJsonObject> Scenario::issue(const QJsonObject& entry,
                                           const QJsonObject& options) const {
    // The issuer returns base64 text of the certificate, not raw DER; both forms below build on
    // that. Validity is 365 days unless the options set another number.
    const std::optional<QByteArray> certificate =
        issuer_ ? issuer_(entry.value(QStringLiteral("csr")).toString().toUtf8(),
                          options.value(QStringLiteral("days")).toInt(365))
                : std::nullopt;
    if (!certificate) {
        return std::nullopt;
    }
    QJsonObject answer;
    // Only these fields are copied back, so the request and any escrowed key in the entry do not
    // appear in the answer.
    for (const char* name : {"requestId", "type", "certType", "subjectDn"}) {
        const QString key = QString::fromLatin1(name);
        if (entry.contains(key)) {
            answer.insert(key, entry.value(key));
        }
    }
    // Any form other than "pem", or none, gives the bare base64 on one line.
    const bool pem = options.value(QStringLiteral("form")).toString() == QStringLiteral("pem");
    answer.insert(QStringLiteral("certificate"),
                  pem ? pemText(*certificate) : QString::fromLatin1(*certificate));
    return answer;
}

// The result serves twice: sendCsr() decides from it whether to refuse, and puts it in the record.
// The key text itself is not part of it.
QJsonObject Scenario::checkEscrow(qsizetype index, const QJsonObject& entry,
                                  const EVP_PKEY* requestKey) const {
    // A missing encryptionId reads as 0, so such a key is reported as not opened here.
    const int encryptionId = entry.value(QStringLiteral("encryptionId")).toInt();
    EscrowCheck check;
    if (encryptionId != 3) {
        check.reason = QStringLiteral("encryptionId %1 is not opened here").arg(encryptionId);
    } else if (!escrow_) {
        check.reason = QStringLiteral("the service has no key to open escrowed keys with");
    } else {
        check = escrow_->open(entry.value(QStringLiteral("pkcs8PrivateKey")).toString().toUtf8(),
                              requestKey);
    }
    // entry is the position in the request's list, counted from 0, which identifies the finding
    // even when there is no requestId.
    QJsonObject found{{QStringLiteral("entry"), index},
                      {QStringLiteral("encryptionId"), encryptionId},
                      {QStringLiteral("opened"), check.opened},
                      {QStringLiteral("matchesCsr"), check.matchesCsr}};
    if (entry.contains(QStringLiteral("requestId"))) {
        found.insert(QStringLiteral("requestId"), entry.value(QStringLiteral("requestId")));
    }
    if (!check.reason.isEmpty()) {
        found.insert(QStringLiteral("reason"), check.reason);
    }
    return found;
}

QByteArray Scenario::document(const QJsonObject& source, const QString& certificate) const {
    // The first source present decides, in the order generated, base64, file, size; a "size" next
    // to a "file" has no effect.
    if (source.value(QStringLiteral("generated")).toBool()) {
        return PdfDocument::make(
            QStringLiteral("Certification document %1").arg(certificate.toUpper()),
            {QStringLiteral("Norvane Test CA"), QStringLiteral("Certification document"),
             QStringLiteral("Certificate serial number: %1").arg(certificate.toUpper())});
    }
    if (source.contains(QStringLiteral("base64"))) {
        return QByteArray::fromBase64(source.value(QStringLiteral("base64")).toString().toLatin1());
    }
    if (source.contains(QStringLiteral("file"))) {
        QFile file(QDir(directory_).filePath(source.value(QStringLiteral("file")).toString()));
        // A file that cannot be read gives an empty document, and the operation still succeeds.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A synthetic document of the given size, for size and memory tests.
    const qsizetype size = qsizetype(source.value(QStringLiteral("size")).toDouble());
    QByteArray bytes("%PDF-1.4\n");
    bytes.reserve(size);
    while (bytes.size() < size) {
        // The digit follows from the position, so the content is the same on each call. The header
        // is 9 bytes long, so a size of 12 appends "901".
        bytes.append(char('0' + bytes.size() % 10));
    }
    // Matters for sizes below the 9 bytes of the header: 4 gives "%PDF", and a missing size, read
    // as 0, gives no bytes at all.
    bytes.truncate(size);
    return bytes;
}
