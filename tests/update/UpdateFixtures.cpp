/*
 * Builds the signed update that the updater tests put on their server. publishedUpdate reads the
 * test updater's bytes once and passes them to sign, so that updater and signature belong
 * together. sign runs the openssl program on a temporary directory and reports a failure to gtest,
 * returning empty bytes.
 */
#include "tests/update/UpdateFixtures.h"

#include "tests/config/DownloadArea.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace UpdateFixtures {

QString pkiFile(const QString& name) {
    return DownloadArea::pkiDirectory() + QLatin1Char('/') + name;
}

QByteArray testUpdaterBytes() {
    QFile file(qEnvironmentVariable("TM_BINARY_DIR") + QStringLiteral("/bin/test-updater"));
    // An EXPECT, since ASSERT can't be used in a function that returns a value. If the file can't
    // be opened, the result is empty.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return file.readAll();
}

QByteArray sign(const QByteArray& content, const QStringList& signers, const QStringList& extra) {
    QTemporaryDir work;
    QFile in(work.filePath(QStringLiteral("content")));
    if (!in.open(QIODevice::WriteOnly) || in.write(content) != content.size()) {
        ADD_FAILURE() << "cannot write the content to sign";
        return {};
    }
    // Closing flushes the buffer; openssl opens the file by name and must find all of the content.
    in.close();
    QStringList arguments{QStringLiteral("cms"),     QStringLiteral("-sign"),
                          QStringLiteral("-binary"), QStringLiteral("-outform"),
                          QStringLiteral("DER"),     QStringLiteral("-nosmimecap"),
                          QStringLiteral("-in"),     in.fileName(),
                          QStringLiteral("-out"),    work.filePath(QStringLiteral("sig"))};
    for (const QString& signer : signers) {
        // openssl pairs each -inkey with the -signer before it, so the two must stay together for
        // each signer.
        arguments << QStringLiteral("-signer") << pkiFile(signer + QStringLiteral(".pem"))
                  << QStringLiteral("-inkey") << pkiFile(signer + QStringLiteral(".key"));
    }
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments + extra);
    // waitForFinished is also false when openssl could not be started, for instance when it isn't
    // installed.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        ADD_FAILURE() << "openssl cms -sign failed: "
                      << openssl.readAllStandardError().toStdString();
        return {};
    }
    QFile out(work.filePath(QStringLiteral("sig")));
    // Read before returning, because the temporary directory and the signature in it are removed
    // with work.
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

QMap<QString, QByteArray> publishedUpdate(const QByteArray& version) {
    const QByteArray updater = testUpdaterBytes();
    return {{QLatin1String(kVersionFile), version},
            {QLatin1String(kUpdater), updater},
            {QLatin1String(kSignature), sign(updater)}};
}

}  // namespace UpdateFixtures
