#pragma once

#include "settings/TextSource.h"
#include "token/PinTries.h"
#include "token/TokenContext.h"

#include <QByteArray>
#include <QString>

#include <functional>

class Dialogs;

// The token operations a change of the user PIN needs.
class PinChangeToken {
public:
    virtual ~PinChangeToken() = default;
    virtual bool openSession() = 0;
    virtual bool readTokenInfo(CK_TOKEN_INFO& info) = 0;
    virtual CK_RV changeUserPin(const QByteArray& oldPin, const QByteArray& newPin) = 0;
    virtual PinTries readUserPinTries() = 0;
};

// The token through a context built for this one change.
class ContextPinChangeToken : public PinChangeToken {
public:
    bool openSession() override;
    bool readTokenInfo(CK_TOKEN_INFO& info) override;
    CK_RV changeUserPin(const QByteArray& oldPin, const QByteArray& newPin) override;
    PinTries readUserPinTries() override;

private:
    TokenContext context_;
};

// What the change-PIN page does with its "PIN changed" flag after an attempt.
enum class PinChangedFlag { Keep, Set, Clear };

// How the attempt ended, for callers that report it other than through the holder's messages
// (the command-line tool's exit code).
enum class PinChangeResult {
    Changed,
    TokenUnreadable,
    LengthOutOfRange,  // by the token's limits, or the token refused the length
    Mismatch,
    WrongPin,
    Locked,
    StatusUnreadable,  // the token refused the old PIN and its tries could not be read
    NotSent,           // one try was left and the holder chose not to risk it
};

struct PinChangeOutcome {
    PinChangedFlag flag = PinChangedFlag::Keep;
    bool clearEdits = false;
    PinChangeResult result = PinChangeResult::TokenUnreadable;
};

// Changes the user PIN on the token (no login: the token checks the old PIN itself, and a wrong
// one spends a try) and tells the holder how it went. Lengths and the confirmation are checked
// first, so a PIN the token would refuse spends no try; on the final try the holder confirms
// before the old PIN is sent.
PinChangeOutcome changeUserPin(PinChangeToken& token, Dialogs& dialogs, const TextSource& texts,
                               const QString& oldPin, const QString& newPin,
                               const QString& confirmation);
