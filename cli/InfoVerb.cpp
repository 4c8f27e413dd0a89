/*
 * Prints what can be learned about the module, the readers and the token, as text or as JSON.
 * runInfo fills an InfoReport step by step, and toJson or printText then only reads it. Parts that
 * could not be read stay empty, so a missing token still gives a report of the module and the
 * readers. The module has to be bound before its details are read; if that fails, no report is
 * printed.
 */
#include "cli/Verb.h"

#include "pages/TokenInfoValues.h"
#include "report/TokenReading.h"
#include "token/TokenContext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace {

struct Tries {
    int left = 0;
    int maximum = 0;
};

// The optional parts keep "not read" apart from a real zero, such as a PIN with 0 tries left.
struct InfoReport {
    ModuleInfo module;
    std::optional<TokenInfoValues> token;
    std::optional<Tries> userPin;
    std::optional<Tries> soPin;
};

// Gives null for tries that were not read; an object with zeros would look like a locked PIN.
QJsonValue triesJson(const std::optional<Tries>& tries) {
    if (!tries) {
        return QJsonValue::Null;
    }
    return QJsonObject{{QStringLiteral("triesLeft"), tries->left},
                       {QStringLiteral("maxTries"), tries->maximum}};
}

QJsonDocument toJson(const InfoReport& report) {
    QJsonArray readers;
    for (const ReaderInfo& each : report.module.readers) {
        readers.append(QJsonObject{{QStringLiteral("slot"), qint64(each.slot)},
                                   {QStringLiteral("description"), each.description},
                                   {QStringLiteral("tokenPresent"), each.tokenPresent}});
    }
    // Stays null without token details, so the "token" key is there either way and a script can
    // rely on it.
    QJsonValue token = QJsonValue::Null;
    if (report.token) {
        const TokenInfoValues& v = *report.token;
        token = QJsonObject{{QStringLiteral("label"), v.label},
                            {QStringLiteral("serialNumber"), v.serialNumber},
                            {QStringLiteral("totalMemory"), v.totalMemory},
                            {QStringLiteral("freeMemory"), v.freeMemory},
                            {QStringLiteral("maxPinLength"), v.maxPinLength},
                            {QStringLiteral("minPinLength"), v.minPinLength},
                            {QStringLiteral("hardwareVersion"), v.hardwareVersion},
                            {QStringLiteral("firmwareVersion"), v.firmwareVersion}};
    }
    return QJsonDocument(QJsonObject{
        {QStringLiteral("module"),
         QJsonObject{{QStringLiteral("path"), report.module.path},
                     {QStringLiteral("manufacturer"), report.module.manufacturer},
                     {QStringLiteral("description"), report.module.description},
                     {QStringLiteral("version"), report.module.version}}},
        {QStringLiteral("readers"), readers},
        {QStringLiteral("token"), token},
        {QStringLiteral("userPin"), triesJson(report.userPin)},
        {QStringLiteral("soPin"), triesJson(report.soPin)},
    });
}

void printText(const InfoReport& report, QTextStream& out) {
    out << "Module:            " << report.module.manufacturer << ", " << report.module.description
        << ", version " << report.module.version << '\n'
        << "Module file:       " << report.module.path << '\n';
    for (const ReaderInfo& each : report.module.readers) {
        out << "Reader " << each.slot << ":          " << each.description
            << (each.tokenPresent ? " (token present)" : " (empty)") << '\n';
    }
    // The tries are left out together with the token details here, while the JSON has their keys
    // in every case.
    if (!report.token) {
        return;
    }
    const TokenInfoValues& v = *report.token;
    out << "Label:             " << v.label << '\n'
        << "Serial number:     " << v.serialNumber << '\n'
        << "Total memory:      " << v.totalMemory << '\n'
        << "Free memory:       " << v.freeMemory << '\n'
        << "PIN length:        " << v.minPinLength << " to " << v.maxPinLength << '\n'
        << "Hardware version:  " << v.hardwareVersion << '\n'
        << "Firmware version:  " << v.firmwareVersion << '\n';
    // The lock is derived from the count: 0 left of 5 prints "0 of 5 (locked)", 3 left prints "3
    // of 5".
    const auto tries = [&](const char* name, const std::optional<Tries>& t) {
        out << name;
        if (t) {
            out << t->left << " of " << t->maximum << (t->left == 0 ? " (locked)" : "") << '\n';
        } else {
            out << "unknown\n";
        }
    };
    tries("User PIN tries:    ", report.userPin);
    tries("SO PIN tries:      ", report.soPin);
}

}  // namespace

ExitCode runInfo(VerbEnvironment& environment) {
    TokenContext context;
    // Bound apart from openToken so that the module and its readers can be read even when no
    // session can be opened.
    if (const ExitCode bound = bindModule(context, environment); bound != ExitCode::Ok) {
        return bound;
    }
    InfoReport report;
    report.module = readModuleInfo(context);
    // The result is kept instead of returned at once: the report is printed first, and a failure
    // then becomes the exit code.
    const ExitCode opened = openToken(context, environment);
    if (opened == ExitCode::Ok) {
        CK_TOKEN_INFO info{};
        if (context.readTokenInfo(info)) {
            report.token = tokenInfoValues(info);
        }
        PinStatus status;
        // If the status cannot be read, both tries stay empty and the exit code is not affected.
        if (context.readPinStatus(status) == PinStatusResult::Read) {
            report.userPin = Tries{status.userLeft, status.userMax};
            report.soPin = Tries{status.soLeft, status.soMax};
        }
    }
    if (environment.commandLine.json) {
        environment.out << toJson(report).toJson(QJsonDocument::Indented);
    } else {
        printText(report, environment.out);
    }
    // A session was opened but the token details could not be read. openToken tells its own
    // failures, so only this case still needs a message.
    if (opened == ExitCode::Ok && !report.token) {
        environment.fail(QStringLiteral("the token cannot be read"));
        return ExitCode::Failed;
    }
    return opened;
}
