#include "cli/Verb.h"

#include "pages/TokenInfoValues.h"
#include "token/TokenContext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace {

// A blank-padded PKCS#11 text field.
template <size_t N>
QString paddedText(const unsigned char (&field)[N]) {
    return QString::fromUtf8(reinterpret_cast<const char*>(field), qsizetype(N)).trimmed();
}

QString versionText(const CK_VERSION& version) {
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
}

struct Reader {
    CK_SLOT_ID slot = 0;
    QString description;
    bool tokenPresent = false;
};

struct Tries {
    int left = 0;
    int maximum = 0;
};

struct InfoReport {
    QString manufacturer;
    QString description;
    QString version;
    std::vector<Reader> readers;
    std::optional<TokenInfoValues> token;
    std::optional<Tries> userPin;
    std::optional<Tries> soPin;
};

void readModule(TokenContext& context, InfoReport& report) {
    CK_INFO info{};
    if (context.call([&](CK_FUNCTION_LIST& f) { return f.C_GetInfo(&info); }) == CKR_OK) {
        report.manufacturer = paddedText(info.manufacturerID);
        report.description = paddedText(info.libraryDescription);
        report.version = versionText(info.libraryVersion);
    }
    CK_ULONG count = 0;
    if (context.call([&](CK_FUNCTION_LIST& f) {
            return f.C_GetSlotList(CK_FALSE, nullptr, &count);
        }) != CKR_OK) {
        return;
    }
    std::vector<CK_SLOT_ID> slotIds(count);
    if (count == 0 || context.call([&](CK_FUNCTION_LIST& f) {
            return f.C_GetSlotList(CK_FALSE, slotIds.data(), &count);
        }) != CKR_OK) {
        return;
    }
    slotIds.resize(count);
    for (CK_SLOT_ID slot : slotIds) {
        CK_SLOT_INFO info{};
        if (context.call([&](CK_FUNCTION_LIST& f) { return f.C_GetSlotInfo(slot, &info); }) ==
            CKR_OK) {
            report.readers.push_back(
                {slot, paddedText(info.slotDescription), (info.flags & CKF_TOKEN_PRESENT) != 0});
        }
    }
}

QJsonValue triesJson(const std::optional<Tries>& tries) {
    if (!tries) {
        return QJsonValue::Null;
    }
    return QJsonObject{{QStringLiteral("triesLeft"), tries->left},
                       {QStringLiteral("maxTries"), tries->maximum}};
}

QJsonDocument toJson(const InfoReport& report) {
    QJsonArray readers;
    for (const Reader& each : report.readers) {
        readers.append(QJsonObject{{QStringLiteral("slot"), qint64(each.slot)},
                                   {QStringLiteral("description"), each.description},
                                   {QStringLiteral("tokenPresent"), each.tokenPresent}});
    }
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
         QJsonObject{{QStringLiteral("manufacturer"), report.manufacturer},
                     {QStringLiteral("description"), report.description},
                     {QStringLiteral("version"), report.version}}},
        {QStringLiteral("readers"), readers},
        {QStringLiteral("token"), token},
        {QStringLiteral("userPin"), triesJson(report.userPin)},
        {QStringLiteral("soPin"), triesJson(report.soPin)},
    });
}

void printText(const InfoReport& report, QTextStream& out) {
    out << "Module:            " << report.manufacturer << ", " << report.description
        << ", version " << report.version << '\n';
    for (const Reader& each : report.readers) {
        out << "Reader " << each.slot << ":          " << each.description
            << (each.tokenPresent ? " (token present)" : " (empty)") << '\n';
    }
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
    if (const ExitCode bound = bindModule(context, environment); bound != ExitCode::Ok) {
        return bound;
    }
    InfoReport report;
    readModule(context, report);
    const ExitCode opened = openToken(context, environment);
    if (opened == ExitCode::Ok) {
        CK_TOKEN_INFO info{};
        if (context.readTokenInfo(info)) {
            report.token = tokenInfoValues(info);
        }
        PinStatus status;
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
    if (opened == ExitCode::Ok && !report.token) {
        environment.fail(QStringLiteral("the token cannot be read"));
        return ExitCode::Failed;
    }
    return opened;
}
