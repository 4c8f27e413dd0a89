#include "cli/Verb.h"

#include "app/ConfigurationApply.h"
#include "service/CallFrame.h"
#include "settings/DeploymentSettings.h"
#include "settings/RemoteConfiguration.h"
#include "sync/CertificateReport.h"
#include "token/TokenContext.h"
#include "token/TokenObjects.h"
#include "token/TokenSerial.h"
#include "ui/MainWindowState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The window's state without a window: what the remote configuration sets lands here, as it
// lands in the window's.
class DryRunWindow : public MainWindowState {
public:
    WindowStateData snapshot() const override { return data_; }
    void update(const std::function<void(WindowStateData&)>& change) override { change(data_); }
    void buildNavigationTree() override {}
    void restartTicker() override {}
    void showAboutUrl() override {}
    void closeOpenForm() override {}

private:
    WindowStateData data_;
};

// Downloads and applies the remote configuration as an insertion does, so the question goes to
// the service the window would ask. False when the configuration turns the synchronisation off;
// without the file the window asks the deployment's service, and so does the dry run.
bool applyRemoteConfiguration(MainWindowState& window) {
    QString text;
    if (!RemoteConfiguration::installed().downloadConfiguration(text)) {
        return true;
    }
    return applyConfiguration(text, window) != 0;
}

QJsonValue optionalText(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// A command as it may be shown: its type, and only whether each PIN is given. The PINs are
// sealed for the token, and even sealed they stay off the screen and out of scripts' logs.
QJsonObject commandJson(const TokenWs::TokenBehavior& command) {
    return {{QStringLiteral("type"), optionalText(command.type)},
            {QStringLiteral("soPinGiven"), command.sopin.has_value()},
            {QStringLiteral("userPinGiven"), command.userpin.has_value()},
            {QStringLiteral("newSoPinGiven"), command.newSopin.has_value()}};
}

// A work item without its secrets (private key, encryption key, activation code) and without
// the bulky certificate and request texts.
QJsonObject workItemJson(const TokenWs::CertificateRequest& item) {
    return {{QStringLiteral("type"), optionalText(item.type)},
            {QStringLiteral("state"), optionalText(item.state)},
            {QStringLiteral("requestId"),
             item.requestId ? QJsonValue(*item.requestId) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("certType"), optionalText(item.certType)},
            {QStringLiteral("subjectDn"), optionalText(item.subjectDn)},
            {QStringLiteral("serialNumber"), optionalText(item.serialNumber)},
            {QStringLiteral("oldSerialNumber"), optionalText(item.oldSerialNumber)}};
}

void printText(const QJsonArray& commands, const QJsonArray& workItems, QTextStream& out) {
    out << "Commands: " << commands.size() << '\n';
    for (const QJsonValue& each : commands) {
        const QJsonObject command = each.toObject();
        QStringList given;
        for (const auto& [key, name] :
             {std::pair{"soPinGiven", "SO PIN"}, std::pair{"userPinGiven", "user PIN"},
              std::pair{"newSoPinGiven", "new SO PIN"}}) {
            if (command[QLatin1String(key)].toBool()) {
                given << QLatin1String(name);
            }
        }
        out << "  " << command[QStringLiteral("type")].toString();
        if (!given.isEmpty()) {
            out << " (" << given.join(QStringLiteral(", ")) << " given)";
        }
        out << '\n';
    }
    out << "Work items: " << workItems.size() << '\n';
    for (const QJsonValue& each : workItems) {
        const QJsonObject item = each.toObject();
        out << "  " << item[QStringLiteral("type")].toString();
        for (const char* key :
             {"state", "requestId", "certType", "subjectDn", "serialNumber", "oldSerialNumber"}) {
            const QJsonValue value = item[QLatin1String(key)];
            if (!value.isNull()) {
                out << ", " << key << ' '
                    << (value.isDouble() ? QString::number(value.toInt()) : value.toString());
            }
        }
        out << '\n';
    }
}

}  // namespace

ExitCode runSyncDryRun(VerbEnvironment& environment) {
    TokenContext context;
    if (const ExitCode opened = openToken(context, environment); opened != ExitCode::Ok) {
        return opened;
    }
    if (!DeploymentSettings::installedUsable()) {
        environment.fail(QStringLiteral("the installation names no usable service"));
        return ExitCode::Failed;
    }
    CK_TOKEN_INFO info{};
    if (!context.readTokenInfo(info)) {
        environment.fail(QStringLiteral("the token cannot be read"));
        return ExitCode::Failed;
    }
    DryRunWindow window;
    if (!applyRemoteConfiguration(window)) {
        environment.fail(QStringLiteral(
            "the remote configuration turns the synchronisation off: nothing is asked"));
        return ExitCode::Failed;
    }
    // The same question the synchronisation asks: the token with its certificates.
    window.update([&info](WindowStateData& state) { state.serialNumber = tokenSerialText(info); });
    const ServiceCallFrame frame(CallFrameInputs::installed(window.snapshot()), environment.dialogs,
                                 environment.texts);
    std::vector<TokenCertificate> certificates;
    TokenObjects::listCertificates(context, certificates);
    TokenWs::TokenWSRequest request = frame.newRequest();
    for (const TokenCertificate& certificate : certificates) {
        request.certificateRequests << CertificateReport::describe(certificate.certificate.get());
    }
    CallOptions options;
    options.showWait = false;
    options.reportTransportFailure = false;
    const CallOutcome outcome = frame.call(ServiceOperation::GetTokenInfo, request, options);
    switch (outcome.verdict) {
        case CallVerdict::TransportFailure:
        case CallVerdict::NoResult:
            environment.fail(exitCodeMeaning(ExitCode::ServiceUnreachable));
            return ExitCode::ServiceUnreachable;
        case CallVerdict::Refused:
            return ExitCode::Failed;  // the frame told the service's message
        case CallVerdict::Done:
            break;
    }
    QJsonArray commands;
    for (const TokenWs::TokenBehavior& command : outcome.response->tokenBehaviors) {
        commands.append(commandJson(command));
    }
    QJsonArray workItems;
    for (const TokenWs::CertificateRequest& item : outcome.response->certificateRequests) {
        workItems.append(workItemJson(item));
    }
    if (environment.commandLine.json) {
        environment.out << QJsonDocument(QJsonObject{{QStringLiteral("commands"), commands},
                                                     {QStringLiteral("workItems"), workItems}})
                               .toJson(QJsonDocument::Indented);
    } else {
        printText(commands, workItems, environment.out);
    }
    return ExitCode::Ok;
}
