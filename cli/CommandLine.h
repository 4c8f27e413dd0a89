#pragma once

#include <QString>
#include <QStringList>

#include <optional>

enum class Verb { Help, Version, Info, Certificates, ChangePin, SyncDryRun, Report };

struct CommandLine {
    Verb verb = Verb::Help;
    bool json = false;
    bool yes = false;     // answer the questions of the operations "yes"
    bool noOcsp = false;  // certs: leave the revocation check out
    bool dryRun = false;  // sync: show what would be done, do nothing
    int pinFd = -1;       // read PINs from this descriptor instead of the terminal
    QString outputFile;   // report: write here instead of standard output
};

struct ParsedCommandLine {
    std::optional<CommandLine> commandLine;
    QString error;  // one line, when commandLine is empty
};

// Reads the arguments after the program name. PINs are never taken from the arguments: a PIN
// there would show in the process list and the shell's history.
ParsedCommandLine parseCommandLine(const QStringList& arguments);

// The --help text; the man page is made from it.
QString helpText();
