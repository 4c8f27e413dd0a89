#include "app/VersionText.h"
#include "cli/CommandLine.h"
#include "cli/TerminalDialogs.h"
#include "cli/Verb.h"
#include "settings/DeploymentSettings.h"
#include "settings/ProductSettings.h"
#include "token/TokenContext.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

#include <sys/prctl.h>

namespace {

ExitCode run(const CommandLine& commandLine, TerminalDialogs& dialogs, const TextSource& texts) {
    QTextStream out(stdout);
    VerbEnvironment environment{commandLine, dialogs, texts, out};
    switch (commandLine.verb) {
        case Verb::Help:
            out << helpText();
            return ExitCode::Ok;
        case Verb::Version:
            out << "norvane-token " << VersionText::program() << '\n';
            return ExitCode::Ok;
        case Verb::Info:
            return runInfo(environment);
        case Verb::Certificates:
            return runCertificates(environment);
        case Verb::ChangePin:
            return runChangePin(environment);
        case Verb::SyncDryRun:
            return runSyncDryRun(environment);
        case Verb::Report:
            return runReport(environment);
    }
    return ExitCode::Failed;
}

}  // namespace

int main(int argc, char* argv[]) {
    // PINs pass through this process: no core dump may carry them, and no other process of the
    // user may read them by tracing this one.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    QCoreApplication application(argc, argv);
    // The same names as the window program's, so both find the same per-user files.
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Token Manager v1.0"));

    const ParsedCommandLine parsed = parseCommandLine(QCoreApplication::arguments().mid(1));
    if (!parsed.commandLine) {
        std::fprintf(stderr, "norvane-token: %s\n", parsed.error.toUtf8().constData());
        return int(ExitCode::BadInput);
    }
    // The language texts need an installation; without one the shared logic gets empty texts,
    // and nothing asks for the installation's files.
    const bool installed = !ProductSettings::readInstallPath().isEmpty();
    const TextSource texts =
        installed ? installedTexts() : TextSource([](TextId) { return QString(); });
    // The token module the deployment names, as the window program loads it.
    if (installed && DeploymentSettings::installedUsable()) {
        TokenContext::useModule(QFile::encodeName(DeploymentSettings::installed().tokenModule));
    }
    TerminalDialogs dialogs(parsed.commandLine->yes, installed);
    const ExitCode code = run(*parsed.commandLine, dialogs, texts);
    // The shared logic's messages come from the language file; without one, the code's meaning
    // is the line.
    if (code != ExitCode::Ok && !dialogs.told()) {
        std::fprintf(stderr, "norvane-token: %s\n", exitCodeMeaning(code).toUtf8().constData());
    }
    return int(code);
}
