/*
 * Carries out the authority's work items in the order they come: process takes those of a
 * synchronisation's answer, and fetchPending asks the service for those behind a code. Both look
 * at the certificate text first, and a typed item that has one is installed whatever its type
 * says; otherwise the type chooses a form or, in process alone, a revocation. Installing and
 * revoking change the token before they report to the service with SetStatusInfo. A form opens
 * only when the item satisfies its kind's row in kFormRules.
 */
#include "sync/WorkItems.h"

#include "sync/AuthorityPins.h"
#include "token/TokenContext.h"
#include "ui/FormData.h"

#include <QDateTime>
#include <QTimeZone>

#include <new>
#include <utility>

namespace {

// What a form item must carry before its form opens; values the authority forgot would leave the
// holder with a form that cannot be sent.
struct FormRule {
    TokenState kind;
    FormKind form;
    bool subjectDn;
    bool contacts;          // phoneContract and emailContract
    bool profileId;         // certificationProfileId
    bool oldSerial;         // oldSerialNumber present
    bool oldSerialOnToken;  // and naming a certificate on the token
};

// The flags stand in the order of FormRule's fields. RENEWAL, for example, needs a profile id and
// an old serial number found on the token, but neither a subject nor contacts.
constexpr FormRule kFormRules[] = {
    {TokenState::Issue, FormKind::Registration, true, true, true, false, false},
    {TokenState::Renewal, FormKind::Renewal, false, false, true, true, true},
    {TokenState::ChangeInfo, FormKind::ChangeInformation, true, false, true, true, true},
    {TokenState::ReIssue, FormKind::ReIssue, true, true, true, false, false},
    {TokenState::Compensation, FormKind::AutomaticRenewal, false, false, false, true, false},
};

// Null for a kind without a form, such as Lock or None; process then passes the item over.
const FormRule* ruleFor(TokenState kind) {
    for (const FormRule& rule : kFormRules) {
        if (rule.kind == kind) {
            return &rule;
        }
    }
    return nullptr;
}

// The pointer leads into the vector passed in and holds only while that vector lives unchanged.
// The first match wins; null when no serial number matches.
const TokenCertificate* certificateWithSerial(const std::vector<TokenCertificate>& certificates,
                                              const QString& serialNumber) {
    for (const TokenCertificate& certificate : certificates) {
        if (TokenObjects::serialNumberText(certificate.certificate.get())
                .compare(serialNumber, Qt::CaseInsensitive) == 0) {
            return &certificate;
        }
    }
    return nullptr;
}

bool formItemComplete(const TokenWs::CertificateRequest& item, const FormRule& rule,
                      const std::vector<TokenCertificate>& certificates) {
    // Every form needs a session id and a key size that is even and not zero: 2048 passes, 0 and
    // 2047 do not.
    if (!item.sessionId || item.keysize == 0 || item.keysize % 2 != 0) {
        return false;
    }
    // A missing value counts only where the rule asks for it, so an ISSUE item without an old
    // serial number passes while a RENEWAL without one fails.
    if ((rule.subjectDn && !item.subjectDn) ||
        (rule.contacts && (!item.phoneContract || !item.emailContract)) ||
        (rule.profileId && !item.certificationProfileId) ||
        (rule.oldSerial && !item.oldSerialNumber)) {
        return false;
    }
    // The dereference holds because each row with oldSerialOnToken also sets oldSerial, which was
    // checked just above.
    if (rule.oldSerialOnToken && !certificateWithSerial(certificates, *item.oldSerialNumber)) {
        return false;
    }
    // A re-issue with the key pair held in escrow needs the key, and the key that opens it unless
    // it is sealed for this program's own key.
    if (rule.kind == TokenState::ReIssue && !item.generateNewKeyPair &&
        (!item.pkcs8PrivateKey || (item.encryptionId != 3 && !item.encryptionKey))) {
        return false;
    }
    return true;
}

// Whitespace around the text does not count, so an item whose certificate is only blanks is
// treated as having none and goes on to the choice by type.
QString trimmedCertificate(const TokenWs::CertificateRequest& item) {
    return item.certificate ? item.certificate->trimmed() : QString();
}

}  // namespace

WorkItems::WorkItems(const WindowServices& services, AuthorityPins::Unwrap unwrapPin)
    : services_(services), unwrapPin_(std::move(unwrapPin)) {}

void WorkItems::record(AuthorityCommand command, AuthorityOutcome outcome) const {
    // The recorder may be empty, and calling an empty std::function would throw
    // std::bad_function_call.
    if (services_.recordAuthorityCommand) {
        services_.recordAuthorityCommand(command, outcome);
    }
}

void WorkItems::tell(TextId id, MessageIcon icon) const {
    services_.dialogs.showMessage(services_.texts(id), services_.texts(TextId::Caption), icon);
}

void WorkItems::process(const ServiceCallFrame& frame, TokenContext& token,
                        const QList<TokenWs::CertificateRequest>& items,
                        const std::vector<TokenCertificate>& sent,
                        const std::optional<TokenWs::TokenBehavior>& deleteRevoked,
                        const std::stop_token& stop) {
    for (const TokenWs::CertificateRequest& item : items) {
        // A stop is looked for before each item, and the same stop token goes on to the service
        // calls and forms inside it.
        if (stop.stop_requested()) {
            return;
        }
        if (!item.type) {
            continue;
        }
        if (!trimmedCertificate(item).isEmpty()) {
            install(frame, token, item, Flow::Synchronisation, stop);
            continue;
        }
        const TokenState kind = TokenStateWords::state(*item.type);
        if (kind == TokenState::Revoke) {
            revoke(frame, token, item, sent, deleteRevoked, stop);
        } else if (ruleFor(kind) != nullptr) {
            openForm(item, kind, sent, stop);
        }
    }
}

void WorkItems::fetchPending(const ServiceCallFrame& frame, TokenContext& token,
                             const QString& code, const std::stop_token& stop) {
    TokenWs::TokenWSRequest request = frame.newRequest();
    request.otp = code;
    CallOptions options;
    options.stop = stop;
    const CallOutcome outcome = frame.call(ServiceOperation::GetRequest, request, options);
    if (!outcome.done()) {
        return;  // the frame told the holder why, where there is anything to tell
    }
    for (const TokenWs::CertificateRequest& item : outcome.response->certificateRequests) {
        if (stop.stop_requested()) {
            return;
        }
        if (!item.type) {
            continue;
        }
        if (!trimmedCertificate(item).isEmpty()) {
            install(frame, token, item, Flow::PendingRequests, stop);
            continue;
        }
        const TokenState kind = TokenStateWords::state(*item.type);
        // No certificate list is at hand here. ISSUE and REISSUE do without one, as their rules
        // leave oldSerialOnToken false; a RENEWAL would fail its check against the empty list.
        if (kind == TokenState::Issue || kind == TokenState::ReIssue) {
            openForm(item, kind, {}, stop);
        }
    }
}

void WorkItems::install(const ServiceCallFrame& frame, TokenContext& token,
                        const TokenWs::CertificateRequest& item, Flow flow,
                        const std::stop_token& stop) {
    record(AuthorityCommand::Installation, installOnToken(frame, token, item, flow, stop));
}

AuthorityOutcome WorkItems::installOnToken(const ServiceCallFrame& frame, TokenContext& token,
                                           const TokenWs::CertificateRequest& item, Flow flow,
                                           const std::stop_token& stop) {
    // The question comes before the session and the PIN, so a refusal leaves the token and the
    // service untouched.
    if (!services_.dialogs.ask(services_.texts(TextId::InstallIssuedQuestion),
                               services_.texts(TextId::Caption), MessageIcon::Question,
                               QuestionButtons::OkCancel)) {
        return AuthorityOutcome::HolderDeclined;
    }
    // The certificate joins its key pair, which only a logged-in holder can reach.
    if (token.openSession() != OpenSessionResult::Open) {
        return AuthorityOutcome::TokenGone;
    }
    if (!services_.logIn(token)) {
        return AuthorityOutcome::HolderDeclined;
    }
    try {
        if (TokenObjects::installCertificateText(token, trimmedCertificate(item)) !=
            InstallResult::Installed) {
            return AuthorityOutcome::TokenRefused;  // the service hands the item out again
        }
        // The certificate it replaces goes, but never a key pair the new one still uses.
        if (item.deleteOldCertficate && item.oldSerialNumber && !item.oldSerialNumber->isEmpty()) {
            TokenObjects::removeCertificateBySerial(*item.oldSerialNumber, token);
        }
    } catch (const std::bad_alloc&) {
        tell(TextId::CertificateNotInstalled, MessageIcon::Error);
        return AuthorityOutcome::TokenRefused;
    }

    // The report names the item by its request id alone. It is sent after the token has changed,
    // so the service is not told of an installation that failed.
    TokenWs::TokenWSRequest report = frame.newRequest();
    TokenWs::CertificateRequest installed;
    installed.requestId = item.requestId;
    report.certificateRequests = {installed};
    CallOptions options;
    options.reportTransportFailure = flow == Flow::PendingRequests;
    options.stop = stop;
    if (!frame.call(ServiceOperation::SetStatusInfo, report, options).done()) {
        return AuthorityOutcome::NotReported;
    }
    tell(TextId::CertificateInstalled, MessageIcon::Information);
    bool wasEmpty = false;
    // The old value is read and cleared in the same update, so the navigation tree is rebuilt only
    // when this certificate ends the empty state; a second installation finds tokenEmpty false.
    services_.window.update([&wasEmpty](WindowStateData& state) {
        wasEmpty = state.tokenEmpty;
        state.tokenEmpty = false;
    });
    if (wasEmpty) {
        services_.window.buildNavigationTree();
    }
    return AuthorityOutcome::Done;
}

void WorkItems::openForm(const TokenWs::CertificateRequest& item, TokenState kind,
                         const std::vector<TokenCertificate>& certificates,
                         const std::stop_token& stop) {
    const FormRule* rule = ruleFor(kind);
    // An item that fails its rule is passed over without a message or a history entry.
    if (rule == nullptr || !formItemComplete(item, *rule, certificates)) {
        return;
    }
    QVariantMap input{{FormData::workItem, QVariant::fromValue(item)},
                      {FormData::requestKind, static_cast<int>(kind)}};
    if (kind == TokenState::Compensation) {
        // The serial number is present here, as the COMPENSATION rule demands it; its certificate
        // may be missing from the token, which the notice allows for.
        input.insert(FormData::notice,
                     compensationNotice(services_.texts, *item.oldSerialNumber, certificates));
    }
    const std::optional<FormResult> result = services_.forms.run(rule->form, input, true, stop);
    if (result && result->accepted) {
        services_.forms.requestCompleted();
    }
}

void WorkItems::revoke(const ServiceCallFrame& frame, TokenContext& token,
                       const TokenWs::CertificateRequest& item,
                       const std::vector<TokenCertificate>& sent,
                       const std::optional<TokenWs::TokenBehavior>& deleteRevoked,
                       const std::stop_token& stop) {
    // The PINs of a revocation come from the DELETE_REVOKED_CERT command, not from the item, so
    // without that command nothing can be done. A certificate that was not among those sent is
    // left alone too; neither case is noted in the history.
    if (!item.serialNumber || !certificateWithSerial(sent, *item.serialNumber) || !deleteRevoked) {
        return;
    }
    const auto pins =
        AuthorityPins::unwrapPair(unwrapPin_, deleteRevoked->sopin, deleteRevoked->userpin);
    if (!pins) {
        record(AuthorityCommand::Revoke, AuthorityOutcome::PinsNotOpened);
        return;
    }
    if (token.openSession() != OpenSessionResult::Open) {
        record(AuthorityCommand::Revoke, AuthorityOutcome::TokenGone);
        return;
    }
    // The reset comes first because the login below uses the PIN it sets. Any outcome but Done
    // ends the revocation before a certificate is removed, and is itself what the history gets.
    if (const AuthorityOutcome reset = AuthorityPins::resetUserPin(
            token, pins->first, pins->second, services_.dialogs, services_.texts);
        reset != AuthorityOutcome::Done) {
        record(AuthorityCommand::Revoke, reset);
        return;
    }
    token.loginUser(pins->second.view());
    // The revoked certificate goes; a key pair that another certificate uses stays.
    TokenObjects::removeCertificateBySerial(*item.serialNumber, token);
    // The tree is rebuilt before the report, so this happens even when the service cannot be
    // reached.
    services_.window.buildNavigationTree();

    TokenWs::TokenWSRequest report = frame.newRequest();
    TokenWs::CertificateRequest revoked;
    revoked.requestId = item.requestId;
    revoked.type = TokenStateWords::word(TokenState::Revoke);
    report.certificateRequests = {revoked};
    CallOptions options;
    options.reportTransportFailure = false;
    options.stop = stop;
    // The call is made while the argument is worked out, so the entry tells whether the service
    // has the report.
    record(AuthorityCommand::Revoke,
           frame.call(ServiceOperation::SetStatusInfo, report, options).done()
               ? AuthorityOutcome::Done
               : AuthorityOutcome::NotReported);
}

QString WorkItems::compensationNotice(const TextSource& texts, const QString& oldSerialNumber,
                                      const std::vector<TokenCertificate>& certificates) {
    const TokenCertificate* old = certificateWithSerial(certificates, oldSerialNumber);
    QString holder;
    QString validTo;
    if (old != nullptr) {
        holder = old->commonName;
        validTo = TokenObjects::validityText(X509_get0_notAfter(old->certificate.get()));
    }
    // Without the certificate on the token its name and end of validity are not known.
    const QStringList lines = {
        old != nullptr ? fillTexts(texts(TextId::NoticeCommonName), {holder}) : QString(),
        fillTexts(texts(TextId::NoticeSerialNumber), {oldSerialNumber}),
        old != nullptr ? fillTexts(texts(TextId::NoticeValidTo), {validTo}) : QString(),
        texts(TextId::NoticeReplacement),
        texts(TextId::NoticeConfirm),
    };
    // An unknown name or date leaves an empty line, so the notice has five lines either way.
    QString notice = lines.join(u'\n');
    // The prompt shows a single "&" as a mnemonic marker.
    notice.replace(u'&', QStringLiteral("&&"));
    return notice;
}
