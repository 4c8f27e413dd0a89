/*
 * Runs the PIN change from the command line. It first probes for the module and the token, then
 * reads the PINs through one PinInput, hands them as texts to changeUserPin and turns the result
 * into an exit code. The reads follow a fixed order, and a failed one stops those after it, so the
 * message told is that of the first failure.
 */
#include "cli/PinInput.h"
#include "cli/Verb.h"

#include "pin/PinChange.h"
#include "token/TokenContext.h"

#include <array>

namespace {

ExitCode exitCodeOf(PinChangeResult result) {
    switch (result) {
        case PinChangeResult::Changed:
            return ExitCode::Ok;
        case PinChangeResult::LengthOutOfRange:
        case PinChangeResult::Mismatch:
            return ExitCode::BadInput;
        case PinChangeResult::WrongPin:
            return ExitCode::WrongPin;
        case PinChangeResult::Locked:
            return ExitCode::PinLocked;
        case PinChangeResult::TokenUnreadable:
        case PinChangeResult::StatusUnreadable:
        case PinChangeResult::NotSent:
            break;
    }
    // Reached by the three results that break and, as the switch has no default, by a value
    // outside the enumeration.
    return ExitCode::Failed;
}

}  // namespace

ExitCode runChangePin(VerbEnvironment& environment) {
    {
        // The change opens its own context; this one tells a missing module or token apart
        // before any PIN is asked for.
        TokenContext probe;
        if (const ExitCode opened = openToken(probe, environment); opened != ExitCode::Ok) {
            return opened;
        }
    }
    // Decided by the option alone: with --pin-fd 0 typed at a keyboard this is false, so the new
    // PIN is asked for once.
    const bool fromTerminal = environment.commandLine.pinFd < 0;
    PinInput input(environment.commandLine.pinFd);
    QString error;
    std::optional<Secret> oldPin = input.read(QStringLiteral("Current PIN"), &error);
    std::optional<Secret> newPin;
    std::optional<Secret> confirmation;
    if (oldPin) {
        newPin = input.read(QStringLiteral("New PIN"), &error);
    }
    // A script gives the new PIN once; at the terminal the holder types it twice.
    if (newPin) {
        confirmation = fromTerminal ? input.read(QStringLiteral("New PIN again"), &error)
                                    : std::optional<Secret>(newPin->copy());
    }
    // Empty if any of the reads failed, since each runs only after the one before it gave a PIN.
    // Past this check all three hold a value.
    if (!confirmation) {
        environment.fail(error);
        return ExitCode::BadInput;
    }
    std::array<QString, 3> texts = {QString::fromUtf8(oldPin->view()),
                                    QString::fromUtf8(newPin->view()),
                                    QString::fromUtf8(confirmation->view())};
    ContextPinChangeToken token;
    const PinChangeOutcome outcome =
        changeUserPin(token, environment.dialogs, environment.texts, texts[0], texts[1], texts[2]);
    // These texts are copies outside the Secret objects, so they are wiped separately, whatever
    // the result.
    for (QString& each : texts) {
        wipeText(each);
    }
    return exitCodeOf(outcome.result);
}
