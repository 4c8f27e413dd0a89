#pragma once

#include <QString>

// Which kind of holder a certificate is for; the value is the kind's index in the forms.
enum class ProfileKind : int { Personal = 0, Enterprise = 1, Staff = 2 };

// "PERSONAL", "ENTERPRISE" or "STAFF", as the service's certType.
QString profileKindWireName(ProfileKind kind);

enum class PersonalIdType { Cmnd, Hc };      // identity card, passport
enum class OrganizationIdType { Mst, Mns };  // tax code, budget-unit code

// The holder's data that makes up a subject. Fields the kind does not use are ignored.
struct SubjectFields {
    ProfileKind kind = ProfileKind::Personal;
    QString commonName;
    PersonalIdType personalIdType = PersonalIdType::Cmnd;
    QString personalIdNumber;
    QString organization;
    QString organizationalUnit;
    OrganizationIdType organizationIdType = OrganizationIdType::Mst;
    QString organizationIdNumber;
    QString title;
    QString phone;
    QString email;
    QString locality;
    QString province;
    QString country = QStringLiteral("VN");
};

// The two textual forms of a subject and the way back from the service's form. National
// identifiers travel as user-identifier attributes (0.9.2342.19200300.100.1.1) holding the type
// prefix and the number, e.g. "CMND:012345678"; the service reads them back from there.
namespace SubjectName {

// The text with every space taken out (not a trim): identifier numbers and phones are written so.
QString withoutSpaces(QString text);

// The quoted RDN string for the name encoder: CN first, C last, optional attributes left out
// when empty, spaces removed from identifier numbers and the phone.
QString encoderForm(const SubjectFields& fields);

// The encoder form without quotes, commas inside values escaped as "\,", state as "ST=" and the
// phone as "telephoneNumber=": the subjectDn sent to the service.
QString serviceForm(const SubjectFields& fields);

// Fills fields from a subjectDn the service sent (quoted or escaped input accepted too). An
// identifier that is absent leaves its type as it was; the country is kept when there is no C.
// The kind follows from which identifiers are present.
void parseServiceForm(const QString& subjectDn, SubjectFields& fields);

// The subjectDn of a request that keeps a certificate's subject (a renewal): the subject as the
// name formatter writes it (CN first), with the organisation's commas escaped, doubled quotes
// made single, then as unquotedCertificateSubject; a new request also drops the "OID." before
// the user identifiers, as the authority reads them.
QString serviceFormOfCertificateSubject(const QString& subjectText, const QString& organisation,
                                        bool newRequest);

// The subjectDn of a compensation request: the subject as the name formatter writes it with the
// quotes before a comma and after an equals sign taken off, "S=" as "ST=" and "Phone=" as
// "telephoneNumber=". Commas inside values and doubled quotes stay as they are, which is how the
// authority receives compensation requests.
QString unquotedCertificateSubject(const QString& subjectText);

}  // namespace SubjectName
