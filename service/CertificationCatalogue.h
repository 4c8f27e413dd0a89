#pragma once

#include "service/CallFrame.h"
#include "service/ServiceRecords.h"

#include <QMutex>
#include <QStringList>

#include <optional>
#include <stop_token>

// What a request form gets of the catalogue: its own copy, never a half-replaced one.
struct CatalogueCopy {
    QStringList provinces;
    std::optional<TokenWs::CertificationProfilesAndCAs> catalogue;
    // One entry of the catalogue's certificationProfiles; empty until a catalogue with at least
    // one entry has arrived.
    std::optional<TokenWs::CertificationProfiles> defaultAuthority;
};

// The certification catalogue the main window keeps for its life: province list, catalogue and
// default authority. Loads may run on any thread while forms read their copies.
class CertificationCatalogue {
public:
    CatalogueCopy copy() const;
    // The forms need a load first when there is no province or no default authority.
    bool needsLoad() const;
    // Takes a newly loaded catalogue: provinces and catalogue are replaced; the default authority
    // too, unless the catalogue lists no authority.
    void replace(const TokenWs::CertificationProfilesAndCAs& catalogue);

private:
    mutable QMutex mutex_;
    CatalogueCopy state_;
};

// The first authority, unless later ones are marked usedAsDefault: then the last marked one.
// Nothing for an empty list.
std::optional<TokenWs::CertificationProfiles> chooseDefaultAuthority(
    const QList<TokenWs::CertificationProfiles>& authorities);

// getCertificationProfilesAndCAs in the frame, under the wait dialog. A service that cannot be
// reached is not reported and changes nothing; a refusal shows the service's message and changes
// nothing; an answer without a catalogue changes nothing, and so does a stop request.
CallVerdict loadCatalogue(const ServiceCallFrame& frame, CertificationCatalogue& catalogue,
                          std::stop_token stop = {});
