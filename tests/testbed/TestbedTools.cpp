/*
 * Runs the testbed's scripts and programs for the tests and collects the secret values found in
 * its files. The PKI, certificate and tokensim helpers go through runProgram() and turn any exit
 * code but 0 into an empty path or false. Scripts and secrets are found through TM_SOURCE_DIR,
 * build products through TM_BINARY_DIR, so both variables must be set. Holder certificates need an
 * existing PKI directory, such as the one sharedTestPki() returns.
 */
#include "tests/testbed/TestbedTools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QUuid>

#include <openssl/bio.h>
#include <openssl/pem.h>

ProgramRun runProgram(const QString& program, const QStringList& arguments, int timeoutMs) {
    ProgramRun run;
    QProcess process;
    process.start(program, arguments);
    // Also false when the program could not be started. The process is killed and waited for, so
    // the QProcess is not destroyed while its program still runs. Output gathered until then is
    // dropped.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // After a crash the exit code stays at -1, but the output read above is still returned.
    if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    return run;
}

QString testbedCaScript(const QString& name) {
    return qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/testbed/ca/") + name;
}

QString sharedTestPki() {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // An edit to any of these files changes the hash and so the directory. If one cannot be read,
    // no directory is chosen at all.
    for (const char* name : {"make-pki", "issue-cert", "pki-common.sh", "openssl.cnf.in"}) {
        QFile script(testbedCaScript(QString::fromLatin1(name)));
        if (!script.open(QIODevice::ReadOnly)) {
            return {};
        }
        hash.addData(script.readAll());
    }
    // Twelve hex digits are the first 6 bytes of the SHA-256 value.
    const QString dir = qEnvironmentVariable("TM_BINARY_DIR") + QStringLiteral("/testbed-pki-") +
                        QString::fromLatin1(hash.result().toHex().left(12));
    // Runs even when the directory exists, so make-pki has to accept a finished PKI and leave it
    // as it is.
    if (runProgram(testbedCaScript(QStringLiteral("make-pki")), {dir}).exitCode != 0) {
        return {};
    }
    return dir;
}

CertificatePtr readCertificateFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    const QByteArray pem = file.readAll();
    // The BIO reads straight from `pem` without copying it, so the array must live until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    CertificatePtr certificate(bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    return certificate;
}

QString issueHolderCertificate(const QString& pki, const QString& workDir,
                               const QStringList& ocspUrls, bool revoked) {
    // A fresh UUID in the name lets several holders share one workDir without overwriting each
    // other's key and certificate.
    const QString base =
        workDir + QStringLiteral("/holder-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QStringList arguments{pki,
                          QStringLiteral("--subject"),
                          QStringLiteral("/C=VN/O=Testbed Holder/CN=Holder"),
                          QStringLiteral("--key-out"),
                          base + QStringLiteral(".key"),
                          QStringLiteral("--out"),
                          base + QStringLiteral(".pem")};
    for (const QString& url : ocspUrls) {
        arguments << QStringLiteral("--ocsp-url") << url;
    }
    if (runProgram(testbedCaScript(QStringLiteral("issue-cert")), arguments).exitCode != 0) {
        return {};
    }
    // Revoking needs the certificate file just written, so it comes after issuing. If it fails the
    // caller gets an empty path, though the issued files stay in workDir.
    if (revoked && runProgram(testbedCaScript(QStringLiteral("revoke-cert")),
                              {pki, base + QStringLiteral(".pem")})
                           .exitCode != 0) {
        return {};
    }
    return base + QStringLiteral(".pem");
}

bool runTokensim(const QString& store, const QStringList& arguments) {
    return runProgram(qEnvironmentVariable("TM_BINARY_DIR") + QStringLiteral("/bin/tokensim"),
                      QStringList{QStringLiteral("--store"), store} + arguments)
               .exitCode == 0;
}

namespace {

// The values in a scenario whose key speaks of a PIN, a seal or a code, and the authentication
// codes that key the pending requests.
void scenarioSecrets(const QJsonValue& value, const QString& key, QStringList& secrets) {
    // Matches anywhere in the key and in either case. "responseCode" matches through "code", but a
    // numeric value under it is not taken, since only strings are collected.
    static const QRegularExpression secretKey(QStringLiteral("pin|seal|otp|code|secret|passw"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // Here the member names are themselves the codes, so the names are collected as well
            // as the values below them.
            if (key == QLatin1String("pendingRequests")) {
                secrets << it.key();
            }
            scenarioSecrets(it.value(), it.key(), secrets);
        }
    } else if (value.isArray()) {
        // Elements have no key of their own and inherit that of the array, so strings in a list
        // under a matching key are collected too.
        for (const QJsonValue& each : value.toArray()) {
            scenarioSecrets(each, key, secrets);
        }
    } else if (value.isString() && secretKey.match(key).hasMatch()) {
        secrets << value.toString();
    }
}

}  // namespace

QStringList testbedSecrets(const QString& installDir, const QStringList& keyDirs) {
    QStringList secrets;
    const QString testbed = qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/testbed/");
    QSettings shared(testbed + QStringLiteral("secrets.ini"), QSettings::IniFormat);
    shared.beginGroup(QStringLiteral("keys"));
    for (const QString& key : shared.childKeys()) {
        secrets << shared.value(key).toString();
    }
    QFile scenario(testbed + QStringLiteral("tokenws/demo-scenario.json"));
    if (scenario.open(QIODevice::ReadOnly)) {
        // The outermost object has no key, so an empty one is passed. A scenario that is missing
        // or malformed adds nothing.
        scenarioSecrets(QJsonDocument::fromJson(scenario.readAll()).object(), QString(), secrets);
    }
    // Everything but the addresses, which the report names, and the install's files.
    const QSettings deployment(installDir + QStringLiteral("/deployment.ini"),
                               QSettings::IniFormat);
    for (const QString& key : deployment.allKeys()) {
        const QString value = deployment.value(key).toString();
        // allKeys() gives names with their group, which is why the prefixes work. A relative value
        // is resolved against installDir, an absolute one is taken as it stands.
        if (!key.startsWith(QLatin1String("service/")) &&
            !key.startsWith(QLatin1String("download/")) &&
            !QFileInfo::exists(QDir(installDir).filePath(value))) {
            secrets << value;
        }
    }
    for (const QString& dir : keyDirs) {
        for (const QFileInfo& key :
             QDir(dir).entryInfoList({QStringLiteral("*.key")}, QDir::Files)) {
            QFile file(key.filePath());
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            for (const QByteArray& line : file.readAll().split('\n')) {
                // Skips the armour lines and short remainders. A full PEM body line has 64
                // characters, so only a last line under 40 is lost.
                if (!line.startsWith("-----") && line.size() >= 40) {
                    secrets << QString::fromLatin1(line.trimmed());
                }
            }
        }
    }
    // Runs after all sources are gathered, so the limit holds for each of them: 5 characters are
    // dropped, 6 are kept.
    secrets.removeIf([](const QString& secret) { return secret.size() < 6; });
    secrets.removeDuplicates();
    return secrets;
}
