#include "requests/RegistrationOpening.h"

namespace {

int positionOfProfile(const QList<TokenWs::CertificationProfileDetail>& profiles, int id) {
    int found = -1;
    for (int i = 0; i < profiles.size(); ++i) {
        if (profiles[i].certificationProfileId == id) {
            found = i;
        }
    }
    return found;
}

int positionOfProvince(const QStringList& provinces, const QString& province) {
    const QString wanted = province.trimmed();
    for (int i = 0; i < provinces.size(); ++i) {
        if (provinces[i].trimmed().compare(wanted, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

void chooseAuthority(RegistrationOpening& opening,
                     const std::optional<TokenWs::CertificationProfiles>& authority) {
    opening.authority = authority;
    opening.state.profiles = authority ? profilesOfKind(*authority, opening.subject.kind)
                                       : QList<TokenWs::CertificationProfileDetail>{};
    opening.state.profileIndex = -1;
}

}  // namespace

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
    state.pendingMode = true;
    state.requestId = item.requestId;
    state.sessionId = item.sessionId.value_or(QString());
    state.certificationProfileId = item.certificationProfileId;
    state.keySize = item.keysize;
    state.backupKey = item.backupKeyEnabled;
    state.subjectDn = item.subjectDn.value_or(QString());
    state.phoneContract = item.phoneContract.value_or(QString());
    state.emailContract = item.emailContract.value_or(QString());

    SubjectName::parseServiceForm(state.subjectDn, opening.subject);

    chooseAuthority(opening, catalogue.defaultAuthority);
    if (item.certificationProfileId && catalogue.catalogue) {
        // Each record that offers the profile replaces the one before.
        for (const TokenWs::CertificationProfiles& authority :
             catalogue.catalogue->certificationProfiles) {
            const int position = positionOfProfile(profilesOfKind(authority, opening.subject.kind),
                                                   *item.certificationProfileId);
            if (position >= 0) {
                chooseAuthority(opening, authority);
                state.profileIndex = position;
            }
        }
    }
    opening.provincePosition = positionOfProvince(catalogue.provinces, opening.subject.province);
    return opening;
}

RegistrationOpening newRegistration(const CatalogueCopy& catalogue, const QString& country) {
    RegistrationOpening opening;
    opening.state.form = RequestForm::Registration;
    opening.subject.kind = ProfileKind::Enterprise;
    if (!country.isEmpty()) {
        opening.subject.country = country;
    }
    chooseAuthority(opening, catalogue.defaultAuthority);
    return opening;
}
