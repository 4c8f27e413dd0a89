/*
 * Turns the token's certificates into choices for the request forms, and a choice into display
 * rows or request input. onToken lists the certificates and passes each to describe, which gathers
 * names, serial number, validity and subject fields into one CertificateChoice. From there the
 * functions work on that value alone and need no token: defaultPosition picks the entry to select,
 * renewalRows the labelled lines to show, and renewalInput and compensationInput the data to
 * submit.
 */
#include "requests/CertificateChoice.h"

#include "crypto/SubjectFields.h"
#include "crypto/X500Name.h"
#include "token/TokenContext.h"

#include <QDateTime>
#include <QTimeZone>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>

namespace CertificateChoices {

namespace {

// The serial's DER content bytes: a serial whose top bit is set keeps its leading zero byte.
QString lowerCaseSerial(const X509* certificate) {
    // Lower case gives the serials one spelling; defaultPosition still ignores case, because the
    // serial it is given may be written either way.
    return TokenObjects::serialNumberText(certificate).toLower();
}

}  // namespace

CertificateChoice describe(const TokenCertificate& certificate) {
    // The choice borrows from the certificate just during this call: the name and the validity
    // times belong to the X509 object and are turned into texts here, so the result can outlive
    // it.
    const X509* x509 = certificate.certificate.get();
    const X509_NAME* name = X509_get_subject_name(x509);
    CertificateChoice choice;
    choice.commonName = certificate.commonName;
    choice.containerName = certificate.containerName;
    choice.serialText = lowerCaseSerial(x509);
    choice.subjectText = X500Name::toText(name);
    choice.validFrom = TokenObjects::validityText(X509_get0_notBefore(x509));
    choice.validTo = TokenObjects::validityText(X509_get0_notAfter(x509));

    SubjectFields& subject = choice.subject;
    // The identifiers and the kind come from the subject text; the other values are read
    // attribute by attribute.
    SubjectName::parseServiceForm(choice.subjectText, subject);
    // This second reading has to follow the parse, because it overwrites the fields both of them
    // supply. The kind, the identifier types and their numbers are not assigned again and stay as
    // parsed.
    SubjectFieldTexts read;
    readSubjectFields(x509, read);
    subject.commonName = read.commonName;
    subject.organization = read.organization;
    subject.organizationalUnit = read.organizationalUnit;
    subject.locality = read.locality;
    subject.province = read.stateOrProvince;
    subject.email = read.email;
    subject.title = read.title;
    subject.phone = SubjectName::withoutSpaces(read.telephoneNumber);
    // An attribute that is absent must not wipe the country already in subject; the fields above,
    // in contrast, become empty when theirs is missing.
    if (!read.country.isEmpty()) {
        subject.country = read.country;
    }
    choice.organisation = subject.organization;
    return choice;
}

QList<CertificateChoice> onToken(TokenContext& context) {
    QList<CertificateChoice> choices;
    std::vector<TokenCertificate> certificates;
    // The certificates are listed only after the session has opened. A failure of either step
    // gives an empty list, the same result as for a token without certificates.
    if (context.openSession() != OpenSessionResult::Open ||
        TokenObjects::listCertificates(context, certificates) != TokenObjectResult::Ok) {
        return choices;
    }
    for (const TokenCertificate& certificate : certificates) {
        choices << describe(certificate);
    }
    return choices;
}

// Gives the position of the certificate with the old serial number, else the first one, or -1 for
// an empty list. With three choices, a match on the third gives 2, and an empty or unknown serial
// number gives 0.
int defaultPosition(const QList<CertificateChoice>& choices, const QString& oldSerialNumber) {
    for (int i = 0; i < choices.size(); ++i) {
        if (!oldSerialNumber.isEmpty() &&
            choices[i].serialText.compare(oldSerialNumber, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return choices.isEmpty() ? -1 : 0;
}

RenewalRows renewalRows(const CertificateChoice& choice, const TextSource& texts) {
    const SubjectFields& s = choice.subject;
    // Hc selects the passport label and any other type the identity card label; in the same way,
    // Mns selects the budget unit code and the rest the tax code.
    const QString personalId =
        texts(s.personalIdType == PersonalIdType::Hc ? TextId::PassportLabel : TextId::IdCardLabel);
    const QString organisationId =
        texts(s.organizationIdType == OrganizationIdType::Mns ? TextId::BudgetUnitCodeLabel
                                                              : TextId::TaxCodeLabel);
    const RenewalRow email{texts(TextId::EmailLabel), s.email};
    const RenewalRow phone{texts(TextId::PhoneLabel), s.phone};
    const RenewalRow from{texts(TextId::ValidFromLabel), choice.validFrom};
    const RenewalRow to{texts(TextId::ValidToLabel), choice.validTo};
    const RenewalRow organisation{texts(TextId::OrganisationLabel), s.organization};
    const RenewalRow unit{texts(TextId::UnitLabel), s.organizationalUnit};
    // The kind decides both the rows and their order: six for Personal, eight for Enterprise and
    // ten for Staff, which leaves the switch and uses the return after it. Fields without a value
    // still get their row.
    switch (s.kind) {
        case ProfileKind::Personal:
            return {{{texts(TextId::FullNameLabel), s.commonName},
                     {personalId, s.personalIdNumber},
                     email,
                     phone,
                     from,
                     to}};
        case ProfileKind::Enterprise:
            return {{{texts(TextId::CommonNameLabel), s.commonName},
                     organisation,
                     unit,
                     {organisationId, s.organizationIdNumber},
                     email,
                     phone,
                     from,
                     to}};
        case ProfileKind::Staff:
            break;
    }
    return {{{texts(TextId::FullNameLabel), s.commonName},
             {personalId, s.personalIdNumber},
             email,
             phone,
             from,
             to,
             {texts(TextId::JobTitleLabel), s.title},
             unit,
             organisation,
             {organisationId, s.organizationIdNumber}}};
}

RequestInput renewalInput(const CertificateChoice& choice, bool pendingMode) {
    RequestInput input;
    // Of the subject just the kind is filled in; the names go as the certificate's own subject
    // texts below. pendingMode affects nothing but certificateSubjectDn, where it is passed on
    // inverted.
    input.subject.kind = choice.subject.kind;
    input.oldSerialNumber = choice.serialText;
    input.certificateSubject = choice.subjectText;
    input.certificateSubjectDn = SubjectName::serviceFormOfCertificateSubject(
        choice.subjectText, choice.organisation, !pendingMode);
    input.certificateContainer = choice.containerName;
    return input;
}

RequestInput compensationInput(const CertificateChoice& choice, const QString& oldSerialNumber) {
    // Container, subject text and kind are shared with a renewal. The serial number is then
    // replaced by the caller's, and certificateSubjectDn by the unquoted subject, so the
    // pendingMode value given here does not show in the result.
    RequestInput input = renewalInput(choice, true);
    input.oldSerialNumber = oldSerialNumber;
    input.certificateSubjectDn = SubjectName::unquotedCertificateSubject(choice.subjectText);
    return input;
}

}  // namespace CertificateChoices
