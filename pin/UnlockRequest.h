#pragma once

#include "service/CallFrame.h"
#include "settings/TextSource.h"

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

class Dialogs;

// What the holder typed into the request-unlock form.
struct UnlockRequestInput {
    QString email;
    QString phone;
};

// How a request to unlock the token ended; the numbers are the texts the holder was shown.
enum class UnlockRequestResult {
    Sent = 301,
    FieldMissing = 241,
    EmailNotLetter = 185,
    TokenUnreadable = 50,  // the serial number that identifies the token could not be read
    NotSent = 302,         // the service could not be reached or the exchange failed
    ServiceRefused = -1,   // the service's own words were shown
    NoResult = -2,         // the answer held no result; nothing is shown
    Cancelled = -3,        // the holder or the program stopped it; nothing is shown
};

// The request, run on a worker thread; the form closes when it answers Sent.
using SendUnlockRequest = std::function<UnlockRequestResult(const UnlockRequestInput& input,
                                                            const std::stop_token& stop)>;

// The form's checks: the text that refuses the input, or nothing. Both fields are required and
// the e-mail address starts with an ASCII letter.
std::optional<TextId> checkUnlockRequest(const UnlockRequestInput& input);

// Asks the authority to unlock the token: checks the input, reads the token's serial number
// (nothing is sent without it), and sends requestUnlock with the e-mail address as typed and the
// telephone number without its spaces. Tells the holder how it went.
UnlockRequestResult sendUnlockRequest(CallFrameInputs frameInputs,
                                      const std::function<std::optional<QString>()>& readSerial,
                                      Dialogs& dialogs, const TextSource& texts,
                                      const UnlockRequestInput& input, const std::stop_token& stop);

// The serial number of the token in the first slot that holds one, through a context of its own.
std::optional<QString> readTokenSerial();
