#pragma once

#include "pages/CertificateListing.h"
#include "token/CaStore.h"
#include "token/Ocsp.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

// The revocation state of one valid certificate: NoIssuer when the store knows no authority that
// issued it, otherwise what the authority's OCSP responders say (Unknown for no usable answer).
CertificateState checkListedCertificate(const CaStore& store, X509* certificate,
                                        std::stop_token stop, const OcspLimits& limits);

// The revocation checks of one listing of the certificates page: one background job per
// certificate, all started at once, each answer handed over on the thread of the context object
// as soon as it comes. A new listing or a reset cancels the jobs of the one before; their
// answers are dropped, so nothing of an old listing reaches a new one.
class CertificateStatusChecks {
public:
    using Check = std::function<CertificateState(X509* certificate, std::stop_token stop)>;
    using Answer = std::function<void(int position, CertificateState state)>;

    // Answers come on context's thread. The context owns this object (as a member), so the
    // answers stop when either goes.
    CertificateStatusChecks(QObject* context, Check check);
    ~CertificateStatusChecks();
    CertificateStatusChecks(const CertificateStatusChecks&) = delete;
    CertificateStatusChecks& operator=(const CertificateStatusChecks&) = delete;

    // Cancels the checks still running, then checks each certificate given with its position.
    void start(const std::vector<std::pair<int, X509*>>& certificates, Answer answer);
    // Asks the running checks to stop; returns at once and none of them answers any more.
    void cancel();
    // Checks started and not answered yet.
    int outstanding() const { return outstanding_; }

private:
    QPointer<QObject> context_;
    Check check_;
    std::shared_ptr<std::stop_source> stop_;
    quint64 listing_ = 0;
    int outstanding_ = 0;
};
