/*
 * Runs the publish-update script into a temporary directory and hands its three output files to a
 * test as bytes keyed by file name.
 */
#include "tests/update/PublishedUpdate.h"

#include "tests/config/DownloadArea.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

QMap<QString, QByteArray> PublishedUpdate::make(const QString& version) {
    // The directory is deleted on return, so the files are read into memory first.
    QTemporaryDir root;
    QProcess publish;
    publish.start(
        qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/testbed/updater/publish-update"),
        {root.path(), version, QStringLiteral(TM_TEST_UPDATER), DownloadArea::pkiDirectory()});
    if (!publish.waitForFinished(60000) || publish.exitCode() != 0) {
        // The function returns a value, which rules out ASSERT macros; failures are recorded here
        // and the caller gets an empty map.
        ADD_FAILURE() << "publish-update failed: " << publish.readAllStandardError().toStdString();
        return {};
    }
    QMap<QString, QByteArray> files;
    for (const char* name : {kVersionFile, kUpdater, kSignature}) {
        QFile file(QDir(root.path()).filePath(QLatin1String(name)));
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "publish-update wrote no " << name;
            return {};
        }
        files.insert(QLatin1String(name), file.readAll());
    }
    return files;
}

QString PublishedUpdate::publisherCertificate() {
    return DownloadArea::pkiDirectory() + QStringLiteral("/publisher.pem");
}
