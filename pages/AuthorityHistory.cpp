/*
 * Keeps a bounded log of token commands as plain text, one space-separated line per record, in a
 * single file reached through PrivateDirectory. Adding a record means a full read, change and
 * rewrite: append decodes the whole file, pushes the new record last, trims the front and encodes
 * everything again. Records are stored oldest first, and read turns them round. Decoding is all or
 * nothing, so one bad line makes the history count as empty and the next successful append
 * replaces the file.
 */
#include "pages/AuthorityHistory.h"

#include "platform/PrivateDirectory.h"

#include <QCoreApplication>
#include <QList>

namespace AuthorityHistory {

namespace {

const QString kFileName = QStringLiteral("authority-history");
// A full history takes well under this; anything larger is not ours.
constexpr qint64 kMaxFileBytes = 64 * 1024;

// The range test relies on the enumerators running without gaps, here 1 to 6. A command added
// after Installation must become the upper bound, or decode drops the whole history as soon as one
// such record is stored.
bool knownCommand(int value) {
    return value >= int(AuthorityCommand::Initialise) &&
           value <= int(AuthorityCommand::Installation);
}

bool knownOutcome(int value) {
    return value >= int(AuthorityOutcome::Done) && value <= int(AuthorityOutcome::HolderDeclined);
}

// No text from readFile and a text that decode rejects both give an empty vector, so callers can't
// tell either from a history without records.
std::vector<AuthorityRecord> readOldestFirst() {
    const std::optional<QByteArray> text = PrivateDirectory::readFile(kFileName, kMaxFileBytes);
    return text ? decode(*text) : std::vector<AuthorityRecord>{};
}

}  // namespace

// A Lock that ended in SoPinRefused becomes the time followed by " 2 3" and a line feed. The ISO
// time contains no space, so it stays one field, and it stops at whole seconds, so milliseconds
// are lost on the way back.
QByteArray encode(const std::vector<AuthorityRecord>& records) {
    QByteArray text;
    for (const AuthorityRecord& record : records) {
        text += record.time.toString(Qt::ISODate).toLatin1() + ' ' +
                QByteArray::number(int(record.command)) + ' ' +
                QByteArray::number(int(record.outcome)) + '\n';
    }
    return text;
}

std::vector<AuthorityRecord> decode(const QByteArray& text) {
    std::vector<AuthorityRecord> records;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines) {
        // The line feed after the last record leaves an empty piece at the end of the split, which
        // must not count as a malformed line.
        if (line.isEmpty()) {
            continue;
        }
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3) {
            return {};
        }
        bool commandOk = false;
        bool outcomeOk = false;
        const int command = fields[1].toInt(&commandOk);
        const int outcome = fields[2].toInt(&outcomeOk);
        const QDateTime time = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODate);
        // The ok flags are needed because a failed toInt gives 0, which is also the number of the
        // outcome Done.
        if (!time.isValid() || !commandOk || !outcomeOk || !knownCommand(command) ||
            !knownOutcome(outcome)) {
            return {};
        }
        records.push_back(
            {time, static_cast<AuthorityCommand>(command), static_cast<AuthorityOutcome>(outcome)});
    }
    return records;
}

std::vector<AuthorityRecord> read() {
    std::vector<AuthorityRecord> records = readOldestFirst();
    return {records.rbegin(), records.rend()};
}

bool append(const AuthorityRecord& record) {
    std::vector<AuthorityRecord> records = readOldestFirst();
    records.push_back(record);
    if (records.size() > size_t(kLimit)) {
        // The size test keeps end() - kLimit from pointing before begin(). With 200 records
        // stored, the push makes 201 and only the first goes.
        records.erase(records.begin(), records.end() - kLimit);
    }
    return PrivateDirectory::writeFile(kFileName, encode(records));
}

// The lambda captures nothing, so it can be copied and kept freely. It reads the clock at each
// call, not when the recorder is made.
Recorder installedRecorder() {
    return [](AuthorityCommand command, AuthorityOutcome outcome) {
        // A history that cannot be written costs the holder nothing else.
        append({QDateTime::currentDateTime(), command, outcome});
    };
}

// There is no default case, so a compiler can warn about an enumerator without words; a number
// outside the enum gives an empty string.
QString commandText(AuthorityCommand command) {
    switch (command) {
        case AuthorityCommand::Initialise:
            return QCoreApplication::translate("AuthorityHistory", "Initialise the token");
        case AuthorityCommand::Lock:
            return QCoreApplication::translate("AuthorityHistory", "Lock the PIN");
        case AuthorityCommand::Unlock:
            return QCoreApplication::translate("AuthorityHistory", "Unlock with a new PIN");
        case AuthorityCommand::ChangeSoPin:
            return QCoreApplication::translate("AuthorityHistory", "Change the SO PIN");
        case AuthorityCommand::Revoke:
            return QCoreApplication::translate("AuthorityHistory", "Remove a revoked certificate");
        case AuthorityCommand::Installation:
            return QCoreApplication::translate("AuthorityHistory", "Install a certificate");
    }
    return {};
}

QString outcomeText(AuthorityOutcome outcome) {
    switch (outcome) {
        case AuthorityOutcome::Done:
            return QCoreApplication::translate("AuthorityHistory", "Done");
        case AuthorityOutcome::PinsNotOpened:
            return QCoreApplication::translate("AuthorityHistory",
                                               "Failed: the PINs sent did not open");
        case AuthorityOutcome::TokenGone:
            return QCoreApplication::translate("AuthorityHistory",
                                               "Failed: the token was not there");
        case AuthorityOutcome::SoPinRefused:
            return QCoreApplication::translate("AuthorityHistory",
                                               "Failed: the SO PIN was refused");
        case AuthorityOutcome::TokenRefused:
            return QCoreApplication::translate("AuthorityHistory", "Failed: the token refused it");
        case AuthorityOutcome::NotReported:
            return QCoreApplication::translate("AuthorityHistory", "Done, not yet reported");
        case AuthorityOutcome::HolderDeclined:
            return QCoreApplication::translate("AuthorityHistory", "Not done: declined");
    }
    return {};
}

}  // namespace AuthorityHistory
