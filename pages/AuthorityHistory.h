#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

// The commands of the authority that the synchronisation carries out on the token.
enum class AuthorityCommand : int {
    Initialise = 1,
    Lock = 2,
    Unlock = 3,
    ChangeSoPin = 4,
    Revoke = 5,
    Installation = 6,
};

// How a command ended: done, or why not.
enum class AuthorityOutcome : int {
    Done = 0,
    PinsNotOpened = 1,   // the PINs the authority sent did not open
    TokenGone = 2,       // the token went or refused a session
    SoPinRefused = 3,    // the token refused the SO PIN the authority sent
    TokenRefused = 4,    // the token refused the change itself
    NotReported = 5,     // done on the token, but the service was not told: it comes again
    HolderDeclined = 6,  // the holder said no, or gave no PIN
};

// One line of the history. It holds no text from the authority and no PIN: only the time and
// two numbers, so nothing secret can end up in the file.
struct AuthorityRecord {
    QDateTime time;
    AuthorityCommand command = AuthorityCommand::Initialise;
    AuthorityOutcome outcome = AuthorityOutcome::Done;

    bool operator==(const AuthorityRecord&) const = default;
};

// The local history of what the authority did to the token, in the private directory: one line
// per command, the oldest first, at most kLimit lines. Written whole each time (temporary file,
// then rename); a file that does not read as a history is started afresh.
namespace AuthorityHistory {

constexpr int kLimit = 200;

// Appends a record, with the time given by the caller.
using Recorder = std::function<void(AuthorityCommand command, AuthorityOutcome outcome)>;

// The file's text and back; nothing for a text that is not a history.
QByteArray encode(const std::vector<AuthorityRecord>& records);
std::vector<AuthorityRecord> decode(const QByteArray& text);

// The records in the private directory, the latest first; none when there is no readable file.
std::vector<AuthorityRecord> read();
// Adds a record at the end and drops the oldest beyond kLimit; false when it could not be written.
bool append(const AuthorityRecord& record);
// A recorder that appends with the local time of the moment.
Recorder installedRecorder();

// The words shown for a command and an outcome, in the installation's language.
QString commandText(AuthorityCommand command);
QString outcomeText(AuthorityOutcome outcome);

}  // namespace AuthorityHistory
