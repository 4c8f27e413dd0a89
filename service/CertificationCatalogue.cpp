/*
 * Keeps one mutex-guarded state that a service load fills and readers copy out. loadCatalogue
 * makes the call without holding the lock, so readers wait only for a copy or an assignment, and
 * then passes a usable answer to replace.
 */
#include "service/CertificationCatalogue.h"

#include <QMutexLocker>

CatalogueCopy CertificationCatalogue::copy() const {
    QMutexLocker lock(&mutex_);
    return state_;
}

bool CertificationCatalogue::needsLoad() const {
    QMutexLocker lock(&mutex_);
    return state_.provinces.isEmpty() || !state_.defaultAuthority;
}

void CertificationCatalogue::replace(const TokenWs::CertificationProfilesAndCAs& catalogue) {
    std::optional<TokenWs::CertificationProfiles> authority =
        chooseDefaultAuthority(catalogue.certificationProfiles);
    QMutexLocker lock(&mutex_);
    state_.provinces = catalogue.provinces;
    state_.catalogue = catalogue;
    // With an empty list the earlier authority stays although provinces and catalogue are already
    // new, so it need not be an entry of the stored catalogue.
    if (authority) {
        state_.defaultAuthority = std::move(authority);
    }
}

std::optional<TokenWs::CertificationProfiles> chooseDefaultAuthority(
    const QList<TokenWs::CertificationProfiles>& authorities) {
    if (authorities.isEmpty()) {
        return std::nullopt;
    }
    const TokenWs::CertificationProfiles* chosen = &authorities.first();
    for (const TokenWs::CertificationProfiles& authority : authorities) {
        if (authority.usedAsDefault) {
            // The loop runs on after a match: for A, B marked and C marked, the result is C.
            chosen = &authority;
        }
    }
    return *chosen;
}

CallVerdict loadCatalogue(const ServiceCallFrame& frame, CertificationCatalogue& catalogue,
                          std::stop_token stop) {
    CallOptions options;
    options.reportTransportFailure = false;
    options.stop = std::move(stop);
    const CallOutcome outcome =
        frame.call(ServiceOperation::GetCertificationProfilesAndCAs, frame.newRequest(), options);
    // Done alone is not enough: the answer may lack the catalogue, and the verdict returned is
    // still Done.
    if (outcome.done() && outcome.response->certificationProfilesAndCAs) {
        catalogue.replace(*outcome.response->certificationProfilesAndCAs);
    }
    return outcome.verdict;
}
