#pragma once

#include "requests/RequestState.h"
#include "service/CertificationCatalogue.h"
#include "service/ServiceRecords.h"

#include <QList>

#include <optional>

// What the registration form shows when it opens: its state, the subject split into its fields,
// the authority whose profiles it lists and the province it selects.
struct RegistrationOpening {
    RequestState state;  // profiles: the authority's of the subject's kind; profileIndex among them
    SubjectFields subject;
    std::optional<TokenWs::CertificationProfiles> authority;
    int provincePosition = -1;  // in the catalogue's provinces; -1 when none is chosen
};

// A registration the authority prepared (an ISSUE work item): pending, with the item's values.
// The authority is the record whose profiles of the subject's kind hold the item's profile (the
// last such record), else the default authority with no profile chosen; the province is the
// first equal to the subject's, ignoring case and surrounding white space.
RegistrationOpening openRegistration(const TokenWs::CertificateRequest& item,
                                     const CatalogueCopy& catalogue);

// A registration without the authority's data: the holder fills it in, as an organisation in
// country at first, with the default authority.
RegistrationOpening newRegistration(const CatalogueCopy& catalogue, const QString& country);

// A re-issue the authority approved (a REISSUE work item): as a registration, with whether a new
// key pair is made and the key pair held in escrow otherwise.
RegistrationOpening openReIssue(const TokenWs::CertificateRequest& item,
                                const CatalogueCopy& catalogue);

// The state of a renewal or change of information: a pending one with the work item's values
// (the certificate it replaces is the item's oldSerialNumber), or a new one that makes no key
// pair.
RequestState openReplacement(RequestForm form, const TokenWs::CertificateRequest& item);
RequestState newReplacement(RequestForm form);

// A compensation the authority asks the holder to confirm (a COMPENSATION work item): a pending
// replacement whose key pair, if a new one is made, stays on the token and is never escrowed.
RequestState openCompensation(const TokenWs::CertificateRequest& item);

// The profiles of a kind that a form lists, and the position of a pending request's profile
// among them: from the last record that offers the profile, else from the default authority
// with none chosen.
struct ProfileChoice {
    std::optional<TokenWs::CertificationProfiles> authority;
    QList<TokenWs::CertificationProfileDetail> profiles;
    int index = -1;
};
ProfileChoice chooseProfile(const CatalogueCopy& catalogue, ProfileKind kind,
                            std::optional<int> profileId);

// The position of a province in the catalogue's list, ignoring case and surrounding white space;
// -1 when it is not there.
int provincePosition(const QStringList& provinces, const QString& province);

// An authority's profiles for a kind of holder.
QList<TokenWs::CertificationProfileDetail> profilesOfKind(
    const TokenWs::CertificationProfiles& authority, ProfileKind kind);
