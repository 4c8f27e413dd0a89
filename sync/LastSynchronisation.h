#pragma once

#include "service/CallFrame.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <stop_token>

// The outcome of the latest synchronisation with the authority, kept in the private directory so
// that the diagnostics report can tell it later, also from another program. One small file with
// the time and the result; no token data.
namespace LastSynchronisation {

enum class Result : int {
    Done = 0,         // the service answered
    Refused = 1,      // the service answered with an error of its own
    Unreachable = 2,  // no answer: the service could not be reached or gave nothing usable
};

struct Outcome {
    QDateTime time;  // UTC
    Result result = Result::Done;
};

QString resultText(Result result);

// Replaces the recorded outcome with the service call's; a call that was stopped is not recorded.
// A failure to write is ignored: the report then shows an older outcome, with its time.
void record(CallVerdict verdict, const std::stop_token& stop);
// The recorded outcome; nothing when none was recorded or the file is not one we wrote.
std::optional<Outcome> read();

}  // namespace LastSynchronisation
