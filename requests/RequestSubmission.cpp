#include "requests/RequestSubmission.h"

#include "crypto/Sealing.h"
#include "platform/Secret.h"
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

QString trimmedCertificate(const TokenWs::CertificateRequest& entry) {
    return entry.certificate ? entry.certificate->trimmed() : QString();
}

// The key pair of a pending request: made on the token, or made in software, kept to be
// escrowed and imported into the token.
struct MadeKeyPair {
    QByteArray container;  // empty when none was made
    Secret pkcs8;          // the escrowed private key, base64
    QString errorText;     // what the key maker said about a failure, if anything
};

MadeKeyPair makeKeyPair(const RequestState& state) {
    MadeKeyPair made;
    CryptoProvider provider;
    if (!state.backupKey) {
        made.container = provider.generateTokenKeyPair(state.keySize);
        return made;
    }
    ExportableKeyPair pair = CryptoProvider::generateExportableKeyPair(state.keySize);
    if (pair.code != ExportKeyResult::Done) {
        made.errorText = pair.errorText;
        return made;
    }
    ImportedPrivateKey imported = provider.importPrivateKey(pair.keyText.view());
    if (imported.code != ImportKeyResult::Done) {
        made.errorText = imported.errorText;
        return made;
    }
    made.container = imported.containerName;
    made.pkcs8 = std::move(pair.keyText);
    return made;
}

}  // namespace

RequestSubmission::RequestSubmission(const ServiceCallFrame& frame, Dialogs& dialogs,
                                     TextSource texts, LogIn logIn, SealForService sealForService)
    : frame_(frame),
      dialogs_(dialogs),
      texts_(std::move(texts)),
      logIn_(std::move(logIn)),
      sealForService_(sealForService ? std::move(sealForService) : [](const QString& pkcs8) {
          return Sealing::encryptForService(pkcs8);
      }) {}

SubmissionOutcome RequestSubmission::submitRequest(const RequestState& state, RequestInput input,
                                                   const std::stop_token& stop) const {
    SubmissionOutcome unchanged;
    unchanged.lastResponseCode = state.lastResponseCode;
    const RequestRule* rule = requestRule(state.form, state.pendingMode);
    if (rule == nullptr) {
        return unchanged;
    }
    try {
        PreparedOrRefused prepared = prepareRequest(*rule, std::move(input));
        if (!prepared.request) {
            tell(prepared.refusal, MessageIcon::Error);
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
        tell(rule.unreachable, MessageIcon::Warning);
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
    if (logIn_ && !logIn_(token)) {
        return outcome;
    }
    dialogs_.showWait(texts_(TextId::PleaseWait));

    std::vector<TokenCertificate> certificates;
    TokenObjects::listCertificates(token, certificates);
    MadeKeyPair keyPair = makeKeyPair(state);
    if (keyPair.container.isEmpty()) {
        dialogs_.closeWait();
        tell(keyPair.errorText.isEmpty() ? texts_(TextId::RequestNotMade) : keyPair.errorText,
             MessageIcon::Error);
        return outcome;
    }
    // Until the authority takes the request, the new pair is only in the way of the next try.
    const auto giveUp = [&](std::optional<TextId> text, MessageIcon icon) {
        removeKeyPair(keyPair.container, token);
        dialogs_.closeWait();
        if (text && !stop.stop_requested()) {
            tell(*text, icon);
        }
        return outcome;
    };
    if (stop.stop_requested()) {
        return giveUp(std::nullopt, MessageIcon::Error);
    }
    removeStrayKeyPairs(certificates, keyPair.container, token);

    const QString csr =
        CryptoProvider().createCertificateRequest(prepared.encoderSubject, keyPair.container);
    if (csr.isEmpty()) {
        return giveUp(TextId::RequestNotMade, MessageIcon::Error);
    }
    QString sealedKey;
    if (state.backupKey) {
        QString keyText = QString::fromLatin1(keyPair.pkcs8.view());
        sealedKey = sealForService_(keyText);
        wipeText(keyText);
        keyPair.pkcs8.clear();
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
    switch (answer.verdict) {
        case CallVerdict::TransportFailure:
            return giveUp(rule.unreachable, MessageIcon::Warning);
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
