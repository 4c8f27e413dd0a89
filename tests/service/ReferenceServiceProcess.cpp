#include "tests/service/ReferenceServiceProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSettings>

#include <chrono>

namespace {

QString binaryDir() {
    return qEnvironmentVariable("TM_BINARY_DIR");
}

QString sourceDir() {
    return qEnvironmentVariable("TM_SOURCE_DIR");
}

QByteArray secret(const char* name) {
    QSettings ini(sourceDir() + QStringLiteral("/testbed/secrets.ini"), QSettings::IniFormat);
    return ini.value(QStringLiteral("keys/") + QLatin1String(name)).toString().toUtf8();
}

}  // namespace

ReferenceServiceProcess::ReferenceServiceProcess(const QJsonObject& scenario,
                                                 const QStringList& extraArguments) {
    // The service is on the loopback interface; a developer's proxy must not be asked for it.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        qunsetenv(name);
    }
    const QString scenarioFile = work_.filePath(QStringLiteral("scenario.json"));
    QFile file(scenarioFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(scenario).toJson()) < 0) {
        failure_ = QStringLiteral("cannot write the scenario");
        return;
    }
    file.close();

    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(
        binaryDir() + QStringLiteral("/bin/tokenws-service"),
        QStringList{QStringLiteral("--scenario"), scenarioFile, QStringLiteral("--records"),
                    work_.filePath(QStringLiteral("records")), QStringLiteral("--queue"),
                    queueDir(), QStringLiteral("--pki"), pkiDirectory(),
                    QStringLiteral("--idle-seconds"), QStringLiteral("120")} +
            extraArguments);
    const QDeadlineTimer deadline(30000);
    QByteArray output;
    while (!output.contains('\n') && !deadline.hasExpired() &&
           process_.state() != QProcess::NotRunning) {
        process_.waitForReadyRead(int(deadline.remainingTime()));
        output += process_.readAllStandardOutput();
    }
    if (output.startsWith("PORT ")) {
        port_ = output.mid(5).trimmed().toInt();
    } else {
        failure_ = QStringLiteral("tokenws-service did not start: ") + QString::fromUtf8(output);
    }
}

ReferenceServiceProcess::~ReferenceServiceProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString ReferenceServiceProcess::url(const QString& host) const {
    return QStringLiteral("https://%1:%2/TokenService/TokenWS").arg(host).arg(port_);
}

QList<RecordedRequest> ReferenceServiceProcess::requests() const {
    QDir records(work_.filePath(QStringLiteral("records")));
    QList<RecordedRequest> list;
    for (const QString& name :
         records.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile summary(records.filePath(name));
        QFile raw(records.filePath(name.chopped(5) + QStringLiteral(".http")));
        if (summary.open(QIODevice::ReadOnly) && raw.open(QIODevice::ReadOnly)) {
            list.append({raw.readAll(), QJsonDocument::fromJson(summary.readAll()).object()});
        }
    }
    return list;
}

QString ReferenceServiceProcess::queueDir() const {
    return work_.filePath(QStringLiteral("queue"));
}

bool ReferenceServiceProcess::queueWork(const QJsonObject& work) {
    // Nanoseconds since the epoch, as queue-work names its files, and a count for this process.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const QString name = QStringLiteral("%1-test%2.json")
                             .arg(qint64(now.count()))
                             .arg(++queued_, 6, 10, QLatin1Char('0'));
    // QSaveFile writes under another name and renames when committed.
    QSaveFile file(QDir(queueDir()).filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(work).toJson()) >= 0 &&
           file.commit();
}

QString ReferenceServiceProcess::pkiDirectory() {
    static const QString directory = [] {
        const QString dir = binaryDir() + QStringLiteral("/testbed-pki");
        QProcess::execute(sourceDir() + QStringLiteral("/testbed/ca/make-pki"), {dir});
        return dir;
    }();
    return directory;
}

QString ReferenceServiceProcess::pkiFile(const QString& name) {
    return pkiDirectory() + QLatin1Char('/') + name;
}

QByteArray ReferenceServiceProcess::clientId() {
    return secret("clientId");
}

QByteArray ReferenceServiceProcess::clientSecret() {
    return secret("clientSecret");
}

QByteArray ReferenceServiceProcess::tripleDesKey() {
    return secret("tripleDesKey");
}

TransportSettings ReferenceServiceProcess::transport() const {
    TransportSettings settings;
    settings.endpoint = url();
    settings.serviceNamespace = kNamespace;
    settings.caFile = pkiFile(QStringLiteral("ca-bundle.pem"));
    return settings;
}

CallFrameInputs ReferenceServiceProcess::frameInputs(const QString& tokenSerial) const {
    CallFrameInputs inputs;
    inputs.serviceUrl = url();
    inputs.serviceNamespace = kNamespace;
    inputs.tokenSerial = tokenSerial;
    inputs.clientId = clientId();
    inputs.clientSecret = clientSecret();
    inputs.caFile = pkiFile(QStringLiteral("ca-bundle.pem"));
    return inputs;
}

TokenWs::TokenWSRequest ReferenceServiceProcess::requestFor(const QString& tokenSerial) {
    TokenWs::TokenWSRequest request;
    request.tokenInfo = TokenWs::TokenInfo{};
    request.tokenInfo->tokenSn = tokenSerial;
    request.authenticationCode =
        QString::fromLatin1(authenticationCode(tokenSerial, clientId(), clientSecret()));
    return request;
}
