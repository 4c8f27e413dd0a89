#pragma once

#include <QString>

// The words the authority uses for the commands it queues for a token and for the kinds of its
// work items, with their numbers. "PERMANENT_INITIALZED" is spelt as the authority spells it.
enum class TokenState : int {
    Initialize = 0,
    PermanentInitialized = 1,
    Lock = 2,
    Unlock = 3,
    ChangeSoPin = 4,
    Lost = 5,
    ReOperation = 6,
    DeleteRevokedCert = 7,
    Issue = 8,
    Renewal = 9,
    ChangeInfo = 10,
    ReIssue = 11,
    Compensation = 12,
    Revoke = 13,
    None = 14,  // any other text
};

namespace TokenStateWords {

// The word of a state; empty for None.
QString word(TokenState state);
// The state a word names, compared without regard to case; None for any other text.
TokenState state(const QString& word);

}  // namespace TokenStateWords
