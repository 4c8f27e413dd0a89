/*
 * start gives each listing a new number and one stop source, then, if the context still lives,
 * sends every certificate to a detached worker with a result slot of its own. The worker fills the
 * slot and touches no member of this class. The completion compares the number it captured with
 * the current one before it passes the answer on.
 */
#include "pages/CertificateStatusChecks.h"

#include "platform/Worker.h"

#include <utility>

CertificateState checkListedCertificate(const CaStore& store, X509* certificate,
                                        std::stop_token stop, const OcspLimits& limits) {
    const X509Ptr issuer = store.findIssuer(certificate);
    if (!issuer) {
        return CertificateState::NoIssuer;
    }
    switch (checkCertificateStatus(issuer.get(), certificate, std::move(stop), limits)) {
        case CertificateStatus::Good:
            return CertificateState::Good;
        case CertificateStatus::Revoked:
            return CertificateState::Revoked;
        // Leaves the switch for Unknown, so a certificate without an answer is never reported as
        // good or revoked.
        case CertificateStatus::NoAnswer:
            break;
    }
    return CertificateState::Unknown;
}

CertificateStatusChecks::CertificateStatusChecks(QObject* context, Check check)
    : context_(context), check_(std::move(check)) {}

CertificateStatusChecks::~CertificateStatusChecks() {
    cancel();
}

void CertificateStatusChecks::cancel() {
    if (stop_) {
        stop_->request_stop();
        stop_.reset();
    }
    // Outdates the answers already on their way, since a stop request can come after a check has
    // finished. With listing_ at 4, a completion that captured 4 now finds 5 and returns.
    ++listing_;
    outstanding_ = 0;
}

void CertificateStatusChecks::start(const std::vector<std::pair<int, X509*>>& certificates,
                                    Answer answer) {
    cancel();
    if (context_.isNull()) {
        return;
    }
    stop_ = std::make_shared<std::stop_source>();
    const quint64 listing = listing_;
    for (const auto& [position, certificate] : certificates) {
        // The job keeps its own reference: the page may drop its list while the check runs.
        X509_up_ref(certificate);
        auto held = std::make_shared<X509Ptr>(certificate);
        auto state = std::make_shared<CertificateState>(CertificateState::Unknown);
        const std::stop_token listingStop = stop_->get_token();
        ++outstanding_;
        Worker::runDetached(
            [check = check_, held, state, listingStop](std::stop_token workerStop) {
                // Either stop ends the check: the page's cancel or the program's shutdown.
                std::stop_source both;
                // Both callbacks are declared after the source, so they are destroyed first and
                // cannot reach a dead one. A stop requested earlier still counts: the constructor
                // then runs the callback at once.
                const std::stop_callback fromWorker(workerStop, [&both] { both.request_stop(); });
                const std::stop_callback fromListing(listingStop, [&both] { both.request_stop(); });
                *state = check(held->get(), both.get_token());
                return both.stop_requested() ? WorkResult::cancelled() : WorkResult{};
            },
            context_.data(),
            [this, listing, position = position, state, answer](const WorkResult& result) {
                // Runs on the context's thread, which also owns this object while the context
                // lives; an answer of an earlier listing is dropped.
                if (listing != listing_ || !result.ok()) {
                    return;
                }
                --outstanding_;
                answer(position, *state);
            });
    }
}
