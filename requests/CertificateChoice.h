#pragma once

#include "requests/RequestState.h"
#include "requests/SubjectName.h"
#include "settings/TextSource.h"
#include "token/TokenObjects.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>

class TokenContext;

// A certificate on the token as the renewal and change-of-information forms offer it.
struct CertificateChoice {
    QString commonName;
    QString serialText;   // the serial number's bytes in lower-case hexadecimal, zeros kept
    QString subjectText;  // the subject as the name formatter writes it, CN first
    QString organisation;
    QByteArray containerName;
    SubjectFields subject;  // kind and identifier types follow from the identifiers present
    QString validFrom;      // "dd-MM-yyyy HH:mm:ss+07:00"
    QString validTo;
};

namespace CertificateChoices {

CertificateChoice describe(const TokenCertificate& certificate);

// The token's certificates (up to 20), read through a fresh session; none when the token cannot
// be reached.
QList<CertificateChoice> onToken(TokenContext& context);

// The position of the certificate a pending request replaces (its serial, ignoring case), else
// 0; -1 when there is none.
int defaultPosition(const QList<CertificateChoice>& choices, const QString& oldSerialNumber);

// The renewal form's ten read-only rows for a certificate: label and value, both empty for a row
// the certificate's kind does not use.
struct RenewalRow {
    QString label;
    QString value;
};
constexpr int kRenewalRows = 10;
using RenewalRows = std::array<RenewalRow, kRenewalRows>;
RenewalRows renewalRows(const CertificateChoice& choice, const TextSource& texts);

// What a renewal sends: the certificate's subject unchanged, in both forms, its serial and its
// key container.
RequestInput renewalInput(const CertificateChoice& choice, bool pendingMode);

// What a compensation sends: as a pending renewal, with the subjectDn in the compensation's own
// form; the serial stays the one the authority named.
RequestInput compensationInput(const CertificateChoice& choice, const QString& oldSerialNumber);

}  // namespace CertificateChoices
