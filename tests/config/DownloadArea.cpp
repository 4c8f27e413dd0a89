#include "tests/config/DownloadArea.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

constexpr int kStartLimitMs = 60000;

QString sourceDir() {
    return qEnvironmentVariable("TM_SOURCE_DIR");
}

}  // namespace

QString DownloadArea::pkiDirectory() {
    static const QString directory = [] {
        const QString out = qEnvironmentVariable("TM_BINARY_DIR") + QStringLiteral("/test-pki");
        QProcess makePki;
        makePki.start(sourceDir() + QStringLiteral("/testbed/ca/make-pki"), {out});
        if (!makePki.waitForFinished(120000) || makePki.exitCode() != 0) {
            ADD_FAILURE() << "make-pki failed: " << makePki.errorString().toStdString() << ": "
                          << makePki.readAllStandardError().toStdString();
        }
        return out;
    }();
    return directory;
}

DownloadArea::DownloadArea(const QStringList& extra) {
    const QString pki = pkiDirectory();
    server_.setProgram(sourceDir() + QStringLiteral("/testbed/download-area/serve"));
    server_.setArguments(QStringList{QStringLiteral("--root"), files_.path(),
                                     QStringLiteral("--pki"), pki, QStringLiteral("--log"),
                                     files_.filePath(QStringLiteral("requests.log")),
                                     QStringLiteral("--lifetime"), QStringLiteral("120"),
                                     QStringLiteral("--quiet")} +
                         extra);
    server_.start();
    // The server reports its port once it listens; on a busy machine its interpreter alone can
    // take many seconds to start, so the limit is generous and a server that ends stops the wait.
    const QDeadlineTimer deadline(kStartLimitMs);
    while (!server_.canReadLine() && server_.state() != QProcess::NotRunning &&
           !deadline.hasExpired()) {
        server_.waitForReadyRead(int(deadline.remainingTime()));
    }
    port_ = server_.canReadLine() ? server_.readLine().trimmed().toInt() : 0;
    if (port_ <= 0) {
        failure_ = server_.state() == QProcess::NotRunning
                       ? server_.errorString() + QStringLiteral(": ") +
                             QString::fromUtf8(server_.readAllStandardError())
                       : QStringLiteral("no port reported within %1 s").arg(kStartLimitMs / 1000);
    }
}

DownloadArea::~DownloadArea() {
    server_.kill();
    server_.waitForFinished(5000);
}

void DownloadArea::putFile(const QString& name, const QByteArray& content) const {
    QFile file(QDir(files_.path()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

void DownloadArea::removeFile(const QString& name) const {
    QFile::remove(QDir(files_.path()).filePath(name));
}

QString DownloadArea::downloadBase() const {
    return QStringLiteral("https://127.0.0.1:%1/download/tokenV1/").arg(port_);
}

QList<QVariantMap> DownloadArea::requests() const {
    QList<QVariantMap> result;
    QFile log(files_.filePath(QStringLiteral("requests.log")));
    if (!log.open(QIODevice::ReadOnly)) {
        return result;
    }
    while (!log.atEnd()) {
        result.append(QJsonDocument::fromJson(log.readLine()).object().toVariantMap());
    }
    return result;
}
