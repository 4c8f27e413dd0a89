#pragma once

#include <QString>

// The exit codes of norvane-token, one per kind of failure so that scripts can tell them apart.
// The help text and README.md list them from kExitCodes; a new code goes here and nowhere else.
enum class ExitCode : int {
    Ok = 0,
    Failed = 1,         // the token could not be read, or an operation failed
    BadInput = 2,       // unknown verb or option, a PIN the token cannot take, PINs that differ
    ModuleMissing = 3,  // the token module cannot be loaded
    NoToken = 4,        // no reader holds a token
    WrongPin = 5,       // the token refused the PIN; tries are left
    PinLocked = 6,      // the PIN has no tries left
    ServiceUnreachable = 7,
};

struct ExitCodeInfo {
    ExitCode code;
    const char* meaning;
};

inline constexpr ExitCodeInfo kExitCodes[] = {
    {ExitCode::Ok, "success"},
    {ExitCode::Failed, "the token could not be read or the operation failed"},
    {ExitCode::BadInput, "bad input: unknown verb or option, unusable PIN"},
    {ExitCode::ModuleMissing, "the token module is not installed or cannot be loaded"},
    {ExitCode::NoToken, "no token in any reader"},
    {ExitCode::WrongPin, "wrong PIN (tries are left)"},
    {ExitCode::PinLocked, "the PIN is locked"},
    {ExitCode::ServiceUnreachable, "the authority's service cannot be reached"},
};

// The line printed for a failure when nothing more precise was said.
QString exitCodeMeaning(ExitCode code);
