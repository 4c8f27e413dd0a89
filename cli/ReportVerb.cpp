#include "cli/Verb.h"

#include "report/DiagnosticsReport.h"
#include "report/ReportFile.h"

ExitCode runReport(VerbEnvironment& environment) {
    const QString& file = environment.commandLine.outputFile;
    // Refused before the report is gathered, which takes a few seconds.
    if (!file.isEmpty() && !ReportFile::mayReplace(file)) {
        environment.fail(ReportFile::failureText(ReportFile::SaveResult::NotRegularFile, file));
        return ExitCode::BadInput;
    }
    // Whatever the report finds (no module, no token, a service down) is its content, not a
    // failure of the verb.
    const DiagnosticsReport report = DiagnosticsReport::gather({}, {});
    const QByteArray content = environment.commandLine.json ? report.json() : report.text();
    if (file.isEmpty()) {
        environment.out << QString::fromUtf8(content);
        return ExitCode::Ok;
    }
    const ReportFile::SaveResult saved = ReportFile::save(file, content);
    if (saved == ReportFile::SaveResult::Saved) {
        return ExitCode::Ok;
    }
    environment.fail(ReportFile::failureText(saved, file));
    return saved == ReportFile::SaveResult::NotRegularFile ? ExitCode::BadInput : ExitCode::Failed;
}
