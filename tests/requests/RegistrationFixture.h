/*
 * Builds the input for tests that open a prepared registration: a catalogue copy with two
 * authorities and their profiles, subjects in the service's notation, and a work item that joins a
 * subject with a profile id. The ids are spread so that a lookup can find one authority, both or
 * none. Each call returns fresh values, so a test may change its own.
 */
#pragma once

#include "service/CertificationCatalogue.h"
#include "service/ServiceRecords.h"

#include <QString>

#include <initializer_list>
#include <utility>

// A catalogue of two authorities and ISSUE work items to open against it.
namespace RegistrationFixture {

using Profile = std::pair<int, const char*>;

// Keeps the order of the pairs, which matters because tests check a profile's index: in {10, 11}
// the id 11 has index 1.
inline TokenWs::ProfileGroup group(std::initializer_list<Profile> profiles) {
    TokenWs::ProfileGroup group;
    for (const auto& [id, name] : profiles) {
        TokenWs::CertificationProfileDetail detail;
        detail.certificationProfileId = id;
        detail.certificationProfileName = QString::fromUtf8(name);
        group.profiles << detail;
    }
    return group;
}

// "CA-A", the default, offers personal 10 and 11, enterprise 30 and staff 20; "CA-B" offers
// personal 12 and staff 20 too.
inline CatalogueCopy catalogue() {
    TokenWs::CertificationProfiles first;
    first.caName = QStringLiteral("CA-A");
    first.usedAsDefault = true;
    first.personalProfile = group({{10, "Personal 1 year"}, {11, "Personal 2 years"}});
    first.enterpriseProfile = group({{30, "Organisation 1 year"}});
    first.staffProfile = group({{20, "Staff 1 year"}});
    TokenWs::CertificationProfiles second;
    second.caName = QStringLiteral("CA-B");
    second.personalProfile = group({{12, "Personal B"}});
    second.staffProfile = group({{20, "Staff B"}});

    CatalogueCopy copy;
    // The spaces around the second province are deliberate: a match has to trim the catalogue's
    // side as well as the subject's.
    copy.provinces = {QStringLiteral("Hà Nội"), QStringLiteral(" Hồ Chí Minh "),
                      QStringLiteral("Đà Nẵng")};
    copy.catalogue = TokenWs::CertificationProfilesAndCAs{{first, second}, copy.provinces};
    copy.defaultAuthority = first;
    return copy;
}

// The service's notation has bare OIDs and a backslash before the comma in a value.
inline const QString kStaffSubject = QStringLiteral(
    "CN=Trần Bình, 0.9.2342.19200300.100.1.1=HC:B1234567, O=Công ty A\\, B, OU=Kế toán, "
    "0.9.2342.19200300.100.1.1=MNS:0101, T=Kế toán trưởng, telephoneNumber=0901 234, "
    "E=binh@example.vn, L=Ba Đình, ST=Hà Nội, C=VN");
inline const QString kPersonalSubject = QStringLiteral(
    "CN=Lê An, 0.9.2342.19200300.100.1.1=CMND:012345678, E=an@example.vn, ST=hồ chí minh, "
    "C=VN");

// The profile id is not checked against the catalogue, so a test can pass one that no authority
// offers.
inline TokenWs::CertificateRequest issue(const QString& subjectDn, int profileId) {
    TokenWs::CertificateRequest item;
    item.type = QStringLiteral("ISSUE");
    item.requestId = 77;
    item.sessionId = QStringLiteral("session-1");
    item.subjectDn = subjectDn;
    item.phoneContract = QStringLiteral("0912345678");
    item.emailContract = QStringLiteral("contact@example.vn");
    item.certificationProfileId = profileId;
    item.keysize = 2048;
    item.backupKeyEnabled = true;
    return item;
}

}  // namespace RegistrationFixture
