#pragma once

#include "requests/CertificateChoice.h"
#include "service/ServiceRecords.h"
#include "settings/TextSource.h"

#include <QList>
#include <QString>

#include <optional>
#include <stop_token>

class Dialogs;
class ServiceCallFrame;

// The contact data the authority keeps for each certificate of the token: a telephone number and
// an e-mail address per record, the record named by the certificate's serial number.
namespace CustomerInformation {

using Records = QList<TokenWs::CustomerInfo>;

struct Contact {
    QString phone;
    QString email;
    bool operator==(const Contact&) const = default;
};

// The certificate's serial number as the service knows it: upper-case hexadecimal.
QString serialOf(const CertificateChoice& certificate);

// The records before the service answered: one per certificate, in listing order, holding only
// its serial number.
Records recordsFor(const QList<CertificateChoice>& certificates);

// The contact of the certificate's record (serial numbers compared without regard to case);
// empty texts when it has none, or there is no such record.
Contact contactOf(const Records& records, const QString& serial);

enum class ContactCheck { Accepted, EmailMustStartWithLetter };

// The typed contact with white space trimmed at both ends.
Contact trimmed(const Contact& typed);
// The e-mail address must begin with an ASCII letter; any telephone number, even none, is taken.
ContactCheck check(const Contact& contact);

// The records to send: the certificate's record carries the contact. When the service answered
// no record for the certificate, one is added for it, so the update is never lost.
Records withContact(Records records, const QString& serial, const Contact& contact);

// getCustomerInfo for the records: the service's records when it answered them; nothing when it
// could not be reached (text 305) or refused (its message).
std::optional<Records> read(const ServiceCallFrame& frame, const Records& records,
                            const std::stop_token& stop);

// setCustomerInfo with the records under the wait dialog; text 224 when the service kept them.
// True when it did.
bool write(const ServiceCallFrame& frame, Dialogs& dialogs, const TextSource& texts,
           const Records& records, const std::stop_token& stop);

}  // namespace CustomerInformation
