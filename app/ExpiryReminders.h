#pragma once

#include "settings/TextSource.h"
#include "token/TokenObjects.h"
#include "ui/Dialogs.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <vector>

// A certificate of the token as the expiry reminder sees it.
struct ReminderCertificate {
    QByteArray id;  // SHA-256 of the certificate's DER, in hex: the same on every token
    QString commonName;
    QDateTime end;    // the end of validity
    QString endText;  // the end as the program shows it elsewhere
};

// The reminder at insertion of the certificates that end soon: which to name, at most once a day
// each, and the memory of the days they were named, kept in the private directory.
namespace ExpiryReminders {

// The days each certificate was last named, by id.
using Memory = QMap<QByteArray, QDate>;

// The certificates that end within `days` of now and were not named today already, in the
// token's order. One that has already ended is not named: it no longer ends soon, and the
// certificates page shows it as expired.
std::vector<ReminderCertificate> due(const std::vector<ReminderCertificate>& certificates,
                                     const QDateTime& now, int days, const Memory& memory);

// The memory after naming `named` today. Only today's entries can still hold a certificate back,
// so the others are dropped: the file never grows beyond the certificates of one day.
Memory remember(const Memory& memory, const std::vector<ReminderCertificate>& named,
                const QDate& today);

// The memory file's text and back; a text that does not read whole is an empty memory.
QByteArray encode(const Memory& memory);
Memory decode(const QByteArray& text);

ReminderCertificate describe(const TokenCertificate& certificate);

// The notice naming each certificate with its end.
QString notice(const std::vector<ReminderCertificate>& certificates);

// The step of the insertion: names the certificates that are due in one notice, with a button
// for the renewal form when the window offers renewal, and remembers them. True when the holder
// chose the renewal.
bool remind(Dialogs& dialogs, const TextSource& texts,
            const std::vector<TokenCertificate>& certificates, bool renewalOffered,
            const QDateTime& now, int days);

}  // namespace ExpiryReminders
