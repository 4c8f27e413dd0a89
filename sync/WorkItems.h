#pragma once

#include "platform/Secret.h"
#include "service/CallFrame.h"
#include "service/ServiceRecords.h"
#include "sync/AuthorityPins.h"
#include "sync/TokenState.h"
#include "sync/WindowServices.h"
#include "token/TokenObjects.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

class TokenContext;

// The authority's work items for the token: certificates it issued, to install; requests the
// holder still has to complete, each opened in its form; revocations. Installations and
// revocations are noted in the history. They come with the
// synchronisation's answer and with the pending requests of an authentication code.
class WorkItems {
public:
    WorkItems(const WindowServices& services, AuthorityPins::Unwrap unwrapPin);

    // The items of the synchronisation's answer, in order. sent: the certificates the
    // synchronisation reported; deleteRevoked: the last DELETE_REVOKED_CERT command it saw.
    void process(const ServiceCallFrame& frame, TokenContext& token,
                 const QList<TokenWs::CertificateRequest>& items,
                 const std::vector<TokenCertificate>& sent,
                 const std::optional<TokenWs::TokenBehavior>& deleteRevoked,
                 const std::stop_token& stop);

    // What the service holds for an authentication code: its installations, and its ISSUE and
    // REISSUE forms.
    void fetchPending(const ServiceCallFrame& frame, TokenContext& token, const QString& code,
                      const std::stop_token& stop);

    // The five lines that tell the holder which certificate the compensation replaces.
    static QString compensationNotice(const TextSource& texts, const QString& oldSerialNumber,
                                      const std::vector<TokenCertificate>& certificates);

private:
    enum class Flow { Synchronisation, PendingRequests };

    // Installs an issued certificate and notes in the history how that ended.
    void install(const ServiceCallFrame& frame, TokenContext& token,
                 const TokenWs::CertificateRequest& item, Flow flow, const std::stop_token& stop);
    AuthorityOutcome installOnToken(const ServiceCallFrame& frame, TokenContext& token,
                                    const TokenWs::CertificateRequest& item, Flow flow,
                                    const std::stop_token& stop);
    void openForm(const TokenWs::CertificateRequest& item, TokenState kind,
                  const std::vector<TokenCertificate>& certificates, const std::stop_token& stop);
    void revoke(const ServiceCallFrame& frame, TokenContext& token,
                const TokenWs::CertificateRequest& item, const std::vector<TokenCertificate>& sent,
                const std::optional<TokenWs::TokenBehavior>& deleteRevoked,
                const std::stop_token& stop);
    void record(AuthorityCommand command, AuthorityOutcome outcome) const;
    void tell(TextId id, MessageIcon icon) const;

    WindowServices services_;
    AuthorityPins::Unwrap unwrapPin_;
};
