/*
 * Picks the token certificates that end soon and names them to the holder in one notice. The entry
 * point is remind, which describes each certificate, reads the stored memory, lets due choose,
 * writes the new memory and then shows the dialog. The helpers for choosing, remembering, encoding
 * and decoding work only on the values they are given, while the file and the dialogs are touched
 * in remind alone.
 */
#include "app/ExpiryReminders.h"

#include "platform/PrivateDirectory.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTimeZone>

#include <openssl/x509.h>

namespace ExpiryReminders {

namespace {

const QString kFileName = QStringLiteral("expiry-reminders");
// A day's entries take a few kilobytes at most; anything larger is not ours.
constexpr qint64 kMaxFileBytes = 64 * 1024;
// SHA-256 in hex.
constexpr int kIdLength = 64;

// An invalid result means no readable end, and due skips such a certificate. The null test matters
// because ASN1_TIME_to_tm takes a null time as the current time. Struct tm counts years from 1900
// and months from 0, so 125 and 0 become January 2025. The certificate's time is in UTC.
QDateTime endOf(const X509* certificate) {
    struct tm parts {};
    const ASN1_TIME* end = X509_get0_notAfter(certificate);
    if (end == nullptr || ASN1_TIME_to_tm(end, &parts) != 1) {
        return {};
    }
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), QTimeZone::utc());
}

// Accepts lower-case digits only, the form toHex writes in describe. An upper-case id makes decode
// drop the whole memory.
bool isHexId(const QByteArray& id) {
    if (id.size() != kIdLength) {
        return false;
    }
    for (const char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<ReminderCertificate> due(const std::vector<ReminderCertificate>& certificates,
                                     const QDateTime& now, int days, const Memory& memory) {
    std::vector<ReminderCertificate> named;
    if (days <= 0) {
        return named;
    }
    // The day is the holder's local calendar day, while the limit is an exact moment. With 30 days
    // and now at 10 March 09:00, the limit is 9 April 09:00: an end at 08:00 that day is named,
    // one at 10:00 is not.
    const QDate today = now.toLocalTime().date();
    const QDateTime limit = now.addDays(days);
    for (const ReminderCertificate& certificate : certificates) {
        if (!certificate.end.isValid() || certificate.end <= now || certificate.end > limit) {
            continue;
        }
        // An id without an entry yields an invalid date, which never equals today, so a
        // certificate not seen before is named.
        if (memory.value(certificate.id) == today) {
            continue;
        }
        named.push_back(certificate);
    }
    return named;
}

Memory remember(const Memory& memory, const std::vector<ReminderCertificate>& named,
                const QDate& today) {
    Memory kept;
    for (auto it = memory.begin(); it != memory.end(); ++it) {
        // The test is for equality, so an entry dated ahead, as after the clock was set back, is
        // dropped as well.
        if (it.value() == today) {
            kept.insert(it.key(), it.value());
        }
    }
    for (const ReminderCertificate& certificate : named) {
        kept.insert(certificate.id, today);
    }
    return kept;
}

QByteArray encode(const Memory& memory) {
    QByteArray text;
    for (auto it = memory.begin(); it != memory.end(); ++it) {
        // One line per certificate: id, a space, the ISO date. decode relies on exactly these two
        // fields, and the final line break gives it an empty last piece to skip.
        text += it.key() + ' ' + it.value().toString(Qt::ISODate).toLatin1() + '\n';
    }
    return text;
}

Memory decode(const QByteArray& text) {
    Memory memory;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        const QList<QByteArray> fields = line.split(' ');
        const QDate date = fields.size() == 2
                               ? QDate::fromString(QString::fromLatin1(fields[1]), Qt::ISODate)
                               : QDate();
        // The date is tested first, and it is invalid unless the line had two fields. One bad line
        // discards the entries already read too, which at worst repeats a notice.
        if (!date.isValid() || !isHexId(fields[0])) {
            return {};
        }
        memory.insert(fields[0], date);
    }
    return memory;
}

ReminderCertificate describe(const TokenCertificate& certificate) {
    ReminderCertificate described;
    described.commonName = certificate.commonName;
    X509* x509 = certificate.certificate.get();
    // Without a certificate the end stays invalid, so due passes over this entry and only the name
    // is filled in.
    if (x509 == nullptr) {
        return described;
    }
    // A null pointer makes i2d_X509 allocate the buffer itself, so it has to be released with
    // OPENSSL_free once the hash is taken. On failure the pointer stays null, which OPENSSL_free
    // accepts.
    unsigned char* der = nullptr;
    const int size = i2d_X509(x509, &der);
    if (size > 0) {
        described.id =
            QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(der), size),
                                     QCryptographicHash::Sha256)
                .toHex();
    }
    OPENSSL_free(der);
    described.end = endOf(x509);
    described.endText = TokenObjects::validityText(X509_get0_notAfter(x509));
    return described;
}

QString notice(const std::vector<ReminderCertificate>& certificates) {
    QStringList lines{QCoreApplication::translate("ExpiryReminders",
                                                  "These certificates on the token end soon:")};
    for (const ReminderCertificate& certificate : certificates) {
        // Both values go into one arg call, so a "%2" inside a common name is left as it is and
        // not replaced by the end date.
        lines << QCoreApplication::translate("ExpiryReminders", "%1, valid to %2")
                     .arg(certificate.commonName, certificate.endText);
    }
    return lines.join(u'\n');
}

bool remind(Dialogs& dialogs, const TextSource& texts,
            const std::vector<TokenCertificate>& certificates, bool renewalOffered,
            const QDateTime& now, int days) {
    std::vector<ReminderCertificate> described;
    for (const TokenCertificate& certificate : certificates) {
        described.push_back(describe(certificate));
    }
    const std::optional<QByteArray> stored = PrivateDirectory::readFile(kFileName, kMaxFileBytes);
    const Memory memory = stored ? decode(*stored) : Memory{};
    const std::vector<ReminderCertificate> named = due(described, now, days, memory);
    if (named.empty()) {
        return false;
    }
    // Remembered before the notice waits for the holder, so a second insertion meanwhile does
    // not name them again; a memory that cannot be written only means another notice today.
    PrivateDirectory::writeFile(kFileName,
                                encode(remember(memory, named, now.toLocalTime().date())));
    const QString text = notice(named);
    if (!renewalOffered) {
        dialogs.showMessage(text, texts(TextId::Caption), MessageIcon::Information);
        return false;
    }
    return dialogs.showMessageWithAction(text, texts(TextId::Caption), MessageIcon::Information,
                                         texts(TextId::RenewItem));
}

}  // namespace ExpiryReminders
