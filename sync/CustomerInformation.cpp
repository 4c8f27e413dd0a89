/*
 * Exchanges the contact data of the token's certificates with the service as one list of records.
 * The list starts from recordsFor, is replaced by what read returns, and goes back through write
 * after withContact has put the typed contact into it. Because the whole list is sent, the records
 * of the other certificates travel along unchanged. A typed contact should pass through trimmed
 * before check, which looks at the very first character. No state is kept between the calls.
 */
#include "sync/CustomerInformation.h"

#include "service/CallFrame.h"
#include "ui/Dialogs.h"

#include <algorithm>

namespace CustomerInformation {

namespace {

// Gives the first match, or end() when there is none; a record without a serial number is skipped.
Records::const_iterator find(const Records& records, const QString& serial) {
    return std::find_if(records.begin(), records.end(), [&](const TokenWs::CustomerInfo& record) {
        return record.serialNumber &&
               record.serialNumber->compare(serial, Qt::CaseInsensitive) == 0;
    });
}

// Plain ranges are used because QChar::isLetter would also accept letters such as "é".
bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

}  // namespace

QString serialOf(const CertificateChoice& certificate) {
    return certificate.serialText.toUpper();
}

Records recordsFor(const QList<CertificateChoice>& certificates) {
    Records records;
    for (const CertificateChoice& certificate : certificates) {
        TokenWs::CustomerInfo record;
        record.serialNumber = serialOf(certificate);
        records.append(record);
    }
    return records;
}

Contact contactOf(const Records& records, const QString& serial) {
    const auto found = find(records, serial);
    if (found == records.end()) {
        return {};
    }
    return {found->phone.value_or(QString()), found->email.value_or(QString())};
}

Contact trimmed(const Contact& typed) {
    return {typed.phone.trimmed(), typed.email.trimmed()};
}

ContactCheck check(const Contact& contact) {
    // The emptiness test must stay first, since front() needs a non-empty string. "a1@x" passes,
    // while "1a@x" and " a@x" do not.
    return !contact.email.isEmpty() && isAsciiLetter(contact.email.front())
               ? ContactCheck::Accepted
               : ContactCheck::EmailMustStartWithLetter;
}

// Works on its own copy of the list, so the caller's stays as it was if the later write fails.
// Every record with the serial number is updated, duplicates included, whereas contactOf reads
// only the first.
Records withContact(Records records, const QString& serial, const Contact& contact) {
    bool found = false;
    for (TokenWs::CustomerInfo& record : records) {
        if (record.serialNumber && record.serialNumber->compare(serial, Qt::CaseInsensitive) == 0) {
            record.phone = contact.phone;
            record.email = contact.email;
            found = true;
        }
    }
    if (!found) {
        TokenWs::CustomerInfo record;
        record.serialNumber = serial;
        record.phone = contact.phone;
        record.email = contact.email;
        records.append(record);
    }
    return records;
}

std::optional<Records> read(const ServiceCallFrame& frame, const Records& records,
                            const std::stop_token& stop) {
    TokenWs::TokenWSRequest request = frame.newRequest();
    request.customerInfo = records;
    const CallOutcome outcome =
        frame.call(ServiceOperation::GetCustomerInfo, request, {.showWait = false, .stop = stop});
    if (!outcome.done()) {
        return std::nullopt;
    }
    // An answer without records is still a success and gives an empty list, which withContact can
    // handle.
    return outcome.response->customerInfo;
}

bool write(const ServiceCallFrame& frame, Dialogs& dialogs, const TextSource& texts,
           const Records& records, const std::stop_token& stop) {
    TokenWs::TokenWSRequest request = frame.newRequest();
    request.customerInfo = records;
    const CallOutcome outcome =
        frame.call(ServiceOperation::SetCustomerInfo, request, {.stop = stop});
    if (outcome.done()) {
        dialogs.showMessage(texts(TextId::CustomerInfoSaved), texts(TextId::Caption),
                            MessageIcon::Information);
    }
    return outcome.done();
}

}  // namespace CustomerInformation
