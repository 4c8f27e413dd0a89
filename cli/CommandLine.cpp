/*
 * Turns the argument list into a CommandLine or a one-line error, and builds the help text. The
 * parser walks the arguments once, storing options as it meets them and looking the verb up in a
 * table. Only after the loop does it check the options against the verb, so they may stand before
 * or after it. The first fault found ends the parse.
 */
#include "cli/CommandLine.h"

#include "cli/ExitCode.h"

namespace {

// One row per verb. The two flags decide whether --json and --pin-fd are accepted with it; options
// that belong to a single verb are checked against the verb itself.
struct VerbName {
    const char* name;
    Verb verb;
    bool readsOnly;  // takes --json
    bool takesPin;   // takes --pin-fd
};

// Help and Version have no row because options choose them, not a verb name.
constexpr VerbName kVerbs[] = {
    {"info", Verb::Info, true, false},
    {"certs", Verb::Certificates, true, true},
    {"change-pin", Verb::ChangePin, false, true},
    {"sync", Verb::SyncDryRun, true, false},
    {"report", Verb::Report, true, false},
};

// Matches the whole name, case included. The pointer leads into the constant table, so it stays
// valid; nullptr means there is no such verb.
const VerbName* findVerb(const QString& name) {
    for (const VerbName& each : kVerbs) {
        if (name == QLatin1String(each.name)) {
            return &each;
        }
    }
    return nullptr;
}

// The empty commandLine is what marks the failure; options stored so far are dropped.
ParsedCommandLine failure(const QString& error) {
    return {std::nullopt, error};
}

}  // namespace

ParsedCommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine result;
    // Null until a verb is met, which is also how the loop knows that a further plain argument is
    // one too many.
    const VerbName* verb = nullptr;
    bool help = false;
    bool version = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        QString value;
        bool hasValue = false;
        // Splits at the first '=' only: "--output=a=b" gives the option "--output" and the value
        // "a=b". Short options are not split, so "-o=x" ends up as an unknown option.
        if (argument.startsWith(QLatin1String("--")) && argument.contains(u'=')) {
            value = argument.section(u'=', 1);
            argument = argument.section(u'=', 0, 0);
            hasValue = true;
        }
        // Tested after the split, so that "--pin=1234" is caught as well as "--pin"; the message
        // does not repeat the value.
        if (argument == QLatin1String("--pin") || argument == QLatin1String("--so-pin") ||
            argument == QLatin1String("--new-pin")) {
            return failure(QStringLiteral(
                "PINs are never taken from the command line: type them when asked, or use "
                "--pin-fd N"));
        }
        // hasValue means that an '=' was there, even with nothing behind it, so "--json=" is
        // refused too.
        if (hasValue && argument != QLatin1String("--pin-fd") &&
            argument != QLatin1String("--output")) {
            return failure(QStringLiteral("option %1 takes no value").arg(argument));
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            help = true;
        } else if (argument == QLatin1String("--version")) {
            version = true;
        } else if (argument == QLatin1String("--json")) {
            result.json = true;
        } else if (argument == QLatin1String("--yes")) {
            result.yes = true;
        } else if (argument == QLatin1String("--dry-run")) {
            result.dryRun = true;
        } else if (argument == QLatin1String("--no-ocsp")) {
            result.noOcsp = true;
        } else if (argument == QLatin1String("--pin-fd")) {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) {
                    return failure(QStringLiteral("--pin-fd needs a descriptor number"));
                }
                // Steps over the value so that the loop does not take it for a verb. The next
                // argument is taken whatever it looks like: in "--pin-fd --json" the value is
                // "--json", which then fails the number check.
                value = arguments[++i];
            }
            bool number = false;
            // toInt clears number for text that is empty, not wholly a number or too large for an
            // int. It accepts a leading '+', so the check below refuses that itself: "3" passes,
            // "+3" does not.
            const int fd = value.toInt(&number);
            // 1 and 2 are the output: a PIN read there would come from the terminal's screen side.
            if (!number || fd < 0 || fd == 1 || fd == 2 || value.startsWith(u'+')) {
                return failure(
                    QStringLiteral(
                        "--pin-fd needs a descriptor number other than 1 and 2, not \"%1\"")
                        .arg(value));
            }
            result.pinFd = fd;
        } else if (argument == QLatin1String("-o") || argument == QLatin1String("--output")) {
            if (!hasValue) {
                if (i + 1 >= arguments.size()) {
                    return failure(QStringLiteral("%1 needs a file name").arg(argument));
                }
                value = arguments[++i];
            }
            // Catches both "--output=" and an empty next argument. An empty outputFile means that
            // no file was given, so it must not be stored as a name.
            if (value.isEmpty()) {
                return failure(QStringLiteral("%1 needs a file name").arg(argument));
            }
            // A repeated option overwrites the earlier value; the last file name counts.
            result.outputFile = value;
        } else if (argument.startsWith(u'-')) {
            // The known options are handled above, so what still begins with '-' is unknown. This
            // must come before the verb branches, or a mistyped option would be reported as a
            // verb.
            return failure(QStringLiteral("unknown option %1").arg(argument));
        } else if (verb != nullptr) {
            return failure(QStringLiteral("unexpected argument \"%1\"").arg(argument));
        } else {
            verb = findVerb(argument);
            if (verb == nullptr) {
                return failure(QStringLiteral("unknown verb \"%1\" (see --help)").arg(argument));
            }
        }
    }
    // Help wins when both are given, and neither needs a verb. The checks below are skipped, so
    // "--help --dry-run" is accepted, but a fault met in the loop still comes first: "--help
    // --bogus" fails.
    if (help || version) {
        result.verb = help ? Verb::Help : Verb::Version;
        return {result, QString()};
    }
    if (verb == nullptr) {
        return failure(QStringLiteral("no verb given (see --help)"));
    }
    const QString verbName = QLatin1String(verb->name);
    // From here on the verb is known and the options are held against it. --yes has no such check
    // and is accepted with every verb.
    if (result.json && !verb->readsOnly) {
        return failure(QStringLiteral("--json does not apply to %1").arg(verbName));
    }
    // The default is -1, so descriptor 0 counts as given.
    if (result.pinFd >= 0 && !verb->takesPin) {
        return failure(QStringLiteral("--pin-fd does not apply to %1").arg(verbName));
    }
    if (result.noOcsp && verb->verb != Verb::Certificates) {
        return failure(QStringLiteral("--no-ocsp does not apply to %1").arg(verbName));
    }
    if (!result.outputFile.isEmpty() && verb->verb != Verb::Report) {
        return failure(QStringLiteral("-o does not apply to %1").arg(verbName));
    }
    // One comparison covers both faults: sync without --dry-run (false against true) and --dry-run
    // with another verb (true against false).
    if (result.dryRun != (verb->verb == Verb::SyncDryRun)) {
        return failure(verb->verb == Verb::SyncDryRun
                           ? QStringLiteral("sync only shows what is queued: give --dry-run")
                           : QStringLiteral("--dry-run does not apply to %1").arg(verbName));
    }
    result.verb = verb->verb;
    return {result, QString()};
}

QString helpText() {
    QString text = QStringLiteral(
        "Usage: norvane-token [OPTIONS] VERB\n"
        "\n"
        "Reads and manages the Norvane token in the first reader that holds one.\n"
        "\n"
        "Verbs:\n"
        "  info          the token module, the readers, the token's details and the tries\n"
        "                left of the user PIN and the SO PIN\n"
        "  certs         each certificate with its validity, its revocation status (OCSP),\n"
        "                its key container and the keys present; asks for the user PIN\n"
        "  change-pin    changes the user PIN; asks for the current PIN, the new PIN and\n"
        "                the new PIN again\n"
        "  sync --dry-run  what the authority has queued for the token: commands\n"
        "                  and work items, without carrying anything out; PINs are\n"
        "                  never shown\n"
        "  report        the diagnostics report for the support desk: program and library\n"
        "                versions, installation and deployment settings (secrets only as\n"
        "                set or not set), token module, readers, token, PIN tries,\n"
        "                certificates with their status, whether the service, the download\n"
        "                area and each OCSP responder can be reached (with TLS details), and\n"
        "                the last synchronisation; no PIN, key or code is in it\n"
        "\n"
        "Options:\n"
        "  --json        (info, certs, sync, report) print the result as one JSON document\n"
        "  --pin-fd N    (certs, change-pin) read the PINs from descriptor N, one a line:\n"
        "                certs reads the PIN; change-pin the current PIN, then the new one\n"
        "  --no-ocsp     (certs) leave the revocation check out\n"
        "  --dry-run     (sync) show, carry nothing out\n"
        "  -o, --output FILE  (report) write the report to FILE, whole or not at\n"
        "                     all; a FILE that is not a regular file is not replaced\n"
        "  --yes         answer \"yes\" to the questions of an operation (default \"no\")\n"
        "  --version     print the version\n"
        "  -h, --help    print this help\n"
        "\n"
        "PINs are read from the terminal without echo, or from --pin-fd; never from the\n"
        "command line or the environment.\n"
        "\n"
        "sync --dry-run first downloads the remote configuration, as the window program\n"
        "does at each token insertion, and asks the service it names (else the one of the\n"
        "deployment settings); when the configuration turns the synchronisation off, it\n"
        "asks nothing.\n"
        "\n"
        "Exit status:\n");
    // The code is padded to two columns so that the meanings line up: Ok gives "   0  success".
    for (const ExitCodeInfo& each : kExitCodes) {
        text +=
            QStringLiteral("  %1  %2\n").arg(int(each.code), 2).arg(QLatin1String(each.meaning));
    }
    return text;
}
