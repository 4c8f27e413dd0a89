/*
 * Builds the state a request form opens with, either from a work item of the authority or for a
 * request the holder starts. The pending openers share one helper for the common values, and each
 * then adds or overrides what its form needs. For registrations the subject is parsed first, since
 * its kind decides which profile group is searched. Replacements carry no profile list, because
 * that depends on the certificate picked in the form.
 */
#include "requests/RegistrationOpening.h"

#include <utility>

namespace {

// The scan runs to the end, so the last match wins: looking for 7 among the ids 7, 9, 7 gives 2.
// Without a match it gives -1.
int positionOfProfile(const QList<TokenWs::CertificationProfileDetail>& profiles, int id) {
    int found = -1;
    for (int i = 0; i < profiles.size(); ++i) {
        if (profiles[i].certificationProfileId == id) {
            found = i;
        }
    }
    return found;
}

// The values every pending request brings.
void takePendingValues(RequestState& state, const TokenWs::CertificateRequest& item) {
    state.pendingMode = true;
    state.requestId = item.requestId;
    // Absent optional texts become empty strings here and below, so the form need not tell the two
    // apart.
    state.sessionId = item.sessionId.value_or(QString());
    state.certificationProfileId = item.certificationProfileId;
    state.keySize = item.keysize;
    state.backupKey = item.backupKeyEnabled;
    state.subjectDn = item.subjectDn.value_or(QString());
}

}  // namespace

// Starts with the default authority and index -1, then lets the catalogue override that. Without a
// default authority and without a match, the authority stays unset and the list empty.
ProfileChoice chooseProfile(const CatalogueCopy& catalogue, ProfileKind kind,
                            std::optional<int> profileId) {
    ProfileChoice choice;
    choice.authority = catalogue.defaultAuthority;
    if (choice.authority) {
        choice.profiles = profilesOfKind(*choice.authority, kind);
    }
    if (profileId && catalogue.catalogue) {
        // Each record that offers the profile replaces the one before.
        for (const TokenWs::CertificationProfiles& authority :
             catalogue.catalogue->certificationProfiles) {
            const QList<TokenWs::CertificationProfileDetail> profiles =
                profilesOfKind(authority, kind);
            const int position = positionOfProfile(profiles, *profileId);
            if (position >= 0) {
                // All three parts change together, so the index refers to the list stored beside
                // it.
                choice = {authority, profiles, position};
            }
        }
    }
    return choice;
}

// Both sides are trimmed, so an empty province gives -1 unless the list itself has a blank entry.
// The first match is returned.
int provincePosition(const QStringList& provinces, const QString& province) {
    const QString wanted = province.trimmed();
    for (int i = 0; i < provinces.size(); ++i) {
        if (provinces[i].trimmed().compare(wanted, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

// A kind that is neither personal nor enterprise is treated as staff. An authority without the
// group yields an empty list, which callers can search without a check.
QList<TokenWs::CertificationProfileDetail> profilesOfKind(
    const TokenWs::CertificationProfiles& authority, ProfileKind kind) {
    const std::optional<TokenWs::ProfileGroup>& group =
        kind == ProfileKind::Personal     ? authority.personalProfile
        : kind == ProfileKind::Enterprise ? authority.enterpriseProfile
                                          : authority.staffProfile;
    return group ? group->profiles : QList<TokenWs::CertificationProfileDetail>{};
}

RegistrationOpening openRegistration(const TokenWs::CertificateRequest& item,
                                     const CatalogueCopy& catalogue) {
    RegistrationOpening opening;
    RequestState& state = opening.state;
    state.form = RequestForm::Registration;
    takePendingValues(state, item);
    state.phoneContract = item.phoneContract.value_or(QString());
    state.emailContract = item.emailContract.value_or(QString());

    // Must come before the profile is chosen and the province looked up, as both read the parsed
    // subject.
    SubjectName::parseServiceForm(state.subjectDn, opening.subject);

    ProfileChoice profile =
        chooseProfile(catalogue, opening.subject.kind, item.certificationProfileId);
    opening.authority = std::move(profile.authority);
    state.profiles = std::move(profile.profiles);
    state.profileIndex = profile.index;
    opening.provincePosition = provincePosition(catalogue.provinces, opening.subject.province);
    return opening;
}

RegistrationOpening newRegistration(const CatalogueCopy& catalogue, const QString& country) {
    RegistrationOpening opening;
    opening.state.form = RequestForm::Registration;
    opening.subject.kind = ProfileKind::Enterprise;
    // An empty country leaves the value that SubjectFields starts with.
    if (!country.isEmpty()) {
        opening.subject.country = country;
    }
    // With no profile id the catalogue is not searched, so only the default authority's enterprise
    // profiles are listed and none is selected.
    ProfileChoice profile = chooseProfile(catalogue, opening.subject.kind, std::nullopt);
    opening.authority = std::move(profile.authority);
    opening.state.profiles = std::move(profile.profiles);
    return opening;
}

RegistrationOpening openReIssue(const TokenWs::CertificateRequest& item,
                                const CatalogueCopy& catalogue) {
    RegistrationOpening opening = openRegistration(item, catalogue);
    RequestState& state = opening.state;
    state.form = RequestForm::ReIssue;
    state.generateNewKeyPair = item.generateNewKeyPair;
    // The escrow values are copied only when the existing key pair is to be used again; with a new
    // pair they keep their defaults.
    if (!item.generateNewKeyPair) {
        state.escrowedKey = item.pkcs8PrivateKey.value_or(QString());
        state.encryptionId = item.encryptionId;
        state.encryptionKey = item.encryptionKey.value_or(QString());
    }
    return opening;
}

// Leaves profiles and profileIndex unset; the renewal form fills them in when the holder confirms.
RequestState openReplacement(RequestForm form, const TokenWs::CertificateRequest& item) {
    RequestState state;
    state.form = form;
    takePendingValues(state, item);
    state.generateNewKeyPair = item.generateNewKeyPair;
    state.deleteOldCertificate = item.deleteOldCertficate;
    return state;
}

RequestState openCompensation(const TokenWs::CertificateRequest& item) {
    RequestState state = openReplacement(RequestForm::Compensation, item);
    // Has to follow openReplacement, which copies the item's own backup setting.
    state.backupKey = false;
    return state;
}

RequestState newReplacement(RequestForm form) {
    RequestState state;
    state.form = form;
    // The authority decides about the key pair when it hands the request back.
    state.generateNewKeyPair = false;
    state.backupKey = false;
    return state;
}
