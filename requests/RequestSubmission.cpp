#include "requests/RequestSubmission.h"

#include "crypto/Sealing.h"
#include "platform/Secret.h"
#include "requests/CompensationCheck.h"
#include "requests/RequestRecord.h"
#include "service/CallFrame.h"
#include "token/CryptoProvider.h"
#include "token/TokenContext.h"
#include "token/TokenObjects.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace {

// A key pair without a certificate: its public key, then its private key.
void removeKeyPair(const QByteArray& containerName, TokenContext& token) {
    TokenObjects::deletePublicKey(containerName, token);
    TokenObjects::deletePrivateKey(containerName, token);
}

// Key pairs that earlier attempts left without a certificate go before a new request is sent.
// A pair whose container holds a certificate stays, and so does the pair just made. With the
// listing full, a certificate beyond it could be using any of the pairs, so none is touched.
void removeStrayKeyPairs(const std::vector<TokenCertificate>& certificates,
                         const QByteArray& newContainer, TokenContext& token) {
    if (certificates.size() >= kMaxTokenObjects) {
        return;
    }
    std::vector<QByteArray> publicKeys;
    TokenObjects::listPublicKeys(token, publicKeys);
    for (const QByteArray& container : publicKeys) {
        const bool certified = std::any_of(
            certificates.begin(), certificates.end(),
            [&container](const TokenCertificate& c) { return c.containerName == container; });
        if (!container.isEmpty() && !certified && container != newContainer) {
            removeKeyPair(container, token);
        }
    }
}

// Whether a replaced certificate has gone from the token since the form listed it. A token that
// cannot be read now is left to the steps that need it.
bool certificateGone(const QString& serialNumber) {
    TokenContext token;
    std::vector<TokenCertificate> certificates;
    if (token.openSession() != OpenSessionResult::Open) {
        return false;
    }
    TokenObjects::listCertificates(token, certificates);  // none listed: the token holds none
    return std::none_of(certificates.begin(), certificates.end(),
                        [&serialNumber](const TokenCertificate& c) {
                            return TokenObjects::serialNumberText(c.certificate.get())
                                       .compare(serialNumber, Qt::CaseInsensitive) == 0;
                        });
}

QString trimmedCertificate(const TokenWs::CertificateRequest& entry) {
    return entry.certificate ? entry.certificate->trimmed() : QString();
}

// The key pair a pending request is signed with: made on the token, made in software and
// imported (escrowed with the authority), restored from the authority's escrow, or the replaced
// certificate's own.
struct RequestKeyPair {
    QByteArray container;  // empty when there is none
    bool made = false;     // new objects on the token, to go again if the request fails
    Secret escrowText;     // what the escrow fields seal for the authority, base64
    QString errorText;     // what the key maker said about a failure, if anything
};

RequestKeyPair importKey(QByteArrayView keyText) {
    RequestKeyPair pair;
    ImportedPrivateKey imported = CryptoProvider().importPrivateKey(keyText);
    if (imported.code != ImportKeyResult::Done) {
        pair.errorText = imported.errorText;
        return pair;
    }
    pair.container = imported.containerName;
    pair.made = !pair.container.isEmpty();
    return pair;
}

RequestKeyPair newKeyPair(const RequestState& state) {
    if (!state.backupKey) {
        RequestKeyPair pair;
        pair.container = CryptoProvider().generateTokenKeyPair(state.keySize);
        pair.made = !pair.container.isEmpty();
        return pair;
    }
    ExportableKeyPair exported = CryptoProvider::generateExportableKeyPair(state.keySize);
    if (exported.code != ExportKeyResult::Done) {
        RequestKeyPair pair;
        pair.errorText = exported.errorText;
        return pair;
    }
    RequestKeyPair pair = importKey(exported.keyText.view());
    pair.escrowText = std::move(exported.keyText);
    return pair;
}

// The key pair the authority kept for a re-issue: sealed to the client key (encryptionId 3), or
// under a key text that is itself sealed to the client key (encryptionId 1).
RequestKeyPair restoredKeyPair(const RequestState& state,
                               const RequestSubmission::KeySealing& sealing) {
    const QString sealed = state.escrowedKey.trimmed();
    QString keyText;
    if (state.encryptionId == 3) {
        keyText = sealing.withClientKey(sealed);
    } else if (state.encryptionId == 1) {
        QString key = sealing.withClientKey(state.encryptionKey.trimmed());
        keyText = key.isEmpty() ? QString() : Sealing::decryptWithKeyText(sealed, key);
        wipeText(key);
    }
    if (keyText.isEmpty()) {
        return {};
    }
    QByteArray bytes = keyText.toLatin1();
    wipeText(keyText);
    RequestKeyPair pair = importKey(bytes);
    wipeBytes(bytes);
    // The escrow fields carry the authority's own sealed text back.
    pair.escrowText = Secret(sealed.toLatin1());
    return pair;
}

RequestKeyPair requestKeyPair(const RequestState& state, const RequestInput& input,
                              const RequestSubmission::KeySealing& sealing) {
    if (state.generateNewKeyPair) {
        return newKeyPair(state);
    }
    if (state.form == RequestForm::ReIssue) {
        return restoredKeyPair(state, sealing);
    }
    RequestKeyPair pair;
    pair.container = input.certificateContainer;
    return pair;
}

}  // namespace

RequestSubmission::KeySealing RequestSubmission::KeySealing::installed() {
    return {[](const QString& pkcs8) { return Sealing::encryptForService(pkcs8); },
            [](const QString& sealed) { return Sealing::decryptWithClientKey(sealed); }};
}

RequestSubmission::RequestSubmission(const ServiceCallFrame& frame, Dialogs& dialogs,
                                     TextSource texts, LogIn logIn, KeySealing sealing)
    : frame_(frame),
      dialogs_(dialogs),
      texts_(std::move(texts)),
      logIn_(std::move(logIn)),
      sealing_(std::move(sealing)) {}

SubmissionOutcome RequestSubmission::submitRequest(const RequestState& state, RequestInput input,
                                                   const std::stop_token& stop) const {
    SubmissionOutcome unchanged;
    unchanged.lastResponseCode = state.lastResponseCode;
    const RequestRule* rule = requestRule(state.form, state.pendingMode);
    if (rule == nullptr) {
        return unchanged;
    }
    try {
        if (rule->ownPin && !checkCompensation(input, dialogs_, texts_)) {
            return unchanged;
        }
        PreparedOrRefused prepared = prepareRequest(*rule, std::move(input));
        if (!prepared.request) {
            tell(prepared.refusal, MessageIcon::Error);
            return unchanged;
        }
        const QString& replaced = prepared.request->input.oldSerialNumber;
        if (!replaced.isEmpty() && certificateGone(replaced)) {
            tell(TextId::CertificateNotOnToken, MessageIcon::Error);
            return unchanged;
        }
        return state.pendingMode ? submitPending(*rule, state, *prepared.request, stop)
                                 : submitNew(*rule, state, *prepared.request, stop);
    } catch (const std::bad_alloc&) {
        dialogs_.closeWait();
        tell(TextId::CertificateNotInstalled, MessageIcon::Error);
        return unchanged;
    }
}

SubmissionOutcome RequestSubmission::submitNew(const RequestRule& rule, const RequestState& state,
                                               const PreparedRequest& prepared,
                                               const std::stop_token& stop) const {
    SubmissionOutcome outcome;
    outcome.lastResponseCode = state.lastResponseCode;

    TokenWs::TokenWSRequest request = frame_.newRequest();
    request.certificateRequests = {requestRecord(rule, state, prepared, {}, {})};
    CallOptions options;
    options.reportTransportFailure = false;  // the form has its own words for it
    options.stop = stop;
    dialogs_.showWait(texts_(TextId::PleaseWait));
    const CallOutcome answer = frame_.call(rule.operation, request, options);
    dialogs_.closeWait();

    if (answer.verdict == CallVerdict::TransportFailure && !stop.stop_requested()) {
        tell(rule.unreachable, rule.unreachableIcon);
    } else if (answer.done()) {
        outcome.lastResponseCode = 0;
        if (rule.sent) {
            tell(*rule.sent, MessageIcon::Information);
        }
        outcome.closeForm = true;
    }
    return outcome;
}

SubmissionOutcome RequestSubmission::submitPending(const RequestRule& rule,
                                                   const RequestState& state,
                                                   const PreparedRequest& prepared,
                                                   const std::stop_token& stop) const {
    SubmissionOutcome outcome;
    outcome.lastResponseCode = state.lastResponseCode;

    // The key pair is made under the holder's login; a holder who gives no PIN sends nothing.
    TokenContext token;
    if (token.openSession() != OpenSessionResult::Open) {
        tell(TextId::RequestNotMade, MessageIcon::Error);
        return outcome;
    }
    if (!rule.ownPin && logIn_ && !logIn_(token)) {
        return outcome;
    }
    dialogs_.showWait(texts_(TextId::PleaseWait));

    std::vector<TokenCertificate> certificates;
    TokenObjects::listCertificates(token, certificates);
    RequestKeyPair keyPair = requestKeyPair(state, prepared.input, sealing_);
    if (keyPair.container.isEmpty()) {
        dialogs_.closeWait();
        tell(keyPair.errorText.isEmpty() ? texts_(TextId::RequestNotMade) : keyPair.errorText,
             MessageIcon::Error);
        return outcome;
    }
    // Until the authority takes the request, a new pair is only in the way of the next try.
    const auto giveUp = [&](std::optional<TextId> text, MessageIcon icon) {
        if (keyPair.made) {
            removeKeyPair(keyPair.container, token);
        }
        dialogs_.closeWait();
        if (text && !stop.stop_requested()) {
            tell(*text, icon);
        }
        return outcome;
    };
    if (stop.stop_requested()) {
        return giveUp(std::nullopt, MessageIcon::Error);
    }
    if (keyPair.made) {
        removeStrayKeyPairs(certificates, keyPair.container, token);
    }

    const QString csr =
        CryptoProvider().createCertificateRequest(prepared.encoderSubject, keyPair.container);
    if (csr.isEmpty()) {
        return giveUp(TextId::RequestNotMade, MessageIcon::Error);
    }
    QString sealedKey;
    if (state.backupKey) {
        QString keyText = QString::fromLatin1(keyPair.escrowText.view());
        sealedKey = sealing_.forService(keyText);
        wipeText(keyText);
        keyPair.escrowText.clear();
        if (sealedKey.isEmpty()) {
            return giveUp(TextId::RequestNotMade, MessageIcon::Error);
        }
    }

    TokenWs::TokenWSRequest request = frame_.newRequest();
    request.certificateRequests = {requestRecord(rule, state, prepared, csr, sealedKey)};
    CallOptions options;
    options.showWait = false;  // the wait dialog of the whole submission is up
    options.reportTransportFailure = false;
    options.stop = stop;
    const CallOutcome answer = frame_.call(rule.operation, request, options);
    outcome.closeForm = rule.closesOnAnswer;
    switch (answer.verdict) {
        case CallVerdict::TransportFailure:
            return giveUp(rule.unreachable, rule.unreachableIcon);
        case CallVerdict::NoResult:
            return giveUp(std::nullopt, MessageIcon::Error);
        case CallVerdict::Refused:
            // The frame has shown the authority's message.
            outcome.lastResponseCode = answer.response->responseCode;
            return giveUp(std::nullopt, MessageIcon::Error);
        case CallVerdict::Done:
            break;
    }
    outcome.lastResponseCode = 0;
    dialogs_.closeWait();
    for (const TokenWs::CertificateRequest& entry : answer.response->certificateRequests) {
        const QString certificate = trimmedCertificate(entry);
        if (certificate.isEmpty()) {
            continue;
        }
        if (token.openSession() != OpenSessionResult::Open ||
            TokenObjects::installCertificateText(token, certificate) != InstallResult::Installed) {
            tell(TextId::CertificateNotInstalled, MessageIcon::Error);
            continue;
        }
        outcome.certificateInstalled = true;
        // The replaced certificate goes, but never a key pair the new one still uses.
        if (state.deleteOldCertificate && !prepared.input.oldSerialNumber.isEmpty()) {
            TokenObjects::removeCertificateBySerial(prepared.input.oldSerialNumber, token);
        }
        reportInstalled(state, stop);
    }
    outcome.closeForm = true;
    return outcome;
}

void RequestSubmission::reportInstalled(const RequestState& state,
                                        const std::stop_token& stop) const {
    TokenWs::TokenWSRequest report = frame_.newRequest();
    TokenWs::CertificateRequest installed;
    installed.requestId = state.requestId;
    report.certificateRequests = {installed};
    CallOptions options;
    options.stop = stop;
    if (frame_.call(ServiceOperation::SetStatusInfo, report, options).done()) {
        tell(TextId::CertificateInstalled, MessageIcon::Information);
    }
}

void RequestSubmission::tell(TextId id, MessageIcon icon) const {
    tell(texts_(id), icon);
}

void RequestSubmission::tell(const QString& text, MessageIcon icon) const {
    dialogs_.showMessage(text, texts_(TextId::Caption), icon);
}
