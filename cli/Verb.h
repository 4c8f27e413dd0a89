#pragma once

#include "cli/CommandLine.h"
#include "cli/ExitCode.h"
#include "cli/TerminalDialogs.h"
#include "settings/TextSource.h"

#include <QTextStream>

class TokenContext;

// What every verb works with: its options, the holder's messages (standard error), the
// installed language texts for the messages of the shared logic, and standard output.
struct VerbEnvironment {
    const CommandLine& commandLine;
    TerminalDialogs& dialogs;
    TextSource texts;
    QTextStream& out;

    // One line on standard error.
    void fail(const QString& text) { dialogs.say(text); }
};

// Binds the module; on failure the line is told and the exit code returned.
ExitCode bindModule(TokenContext& context, VerbEnvironment& environment);
// Binds the module and opens a session on the first token; on failure the line is told and the
// exit code returned.
ExitCode openToken(TokenContext& context, VerbEnvironment& environment);

ExitCode runInfo(VerbEnvironment& environment);
ExitCode runCertificates(VerbEnvironment& environment);
ExitCode runChangePin(VerbEnvironment& environment);
ExitCode runSyncDryRun(VerbEnvironment& environment);
ExitCode runReport(VerbEnvironment& environment);
