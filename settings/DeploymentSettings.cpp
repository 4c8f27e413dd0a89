/*
 * Loads deployment.ini from the install directory into a DeploymentSettings, or gives a text
 * saying why it cannot be used. load checks the file itself first, then reads the values through a
 * DeploymentFileReader, which gathers problems instead of stopping at the first; a single problem
 * discards the whole result. installedSettings runs this once per process and keeps the outcome,
 * which installed, installedUsable and installedProblem share. serviceUrl and downloadBase build
 * addresses from the loaded host names.
 */
#include "settings/DeploymentSettings.h"

#include "settings/InstallFileCheck.h"
#include "settings/ProductSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <cstdio>

namespace {

// Reads the text values of one deployment.ini and collects what is wrong with them, so a
// deployer sees every problem of the file in one message.
class DeploymentFileReader {
public:
    DeploymentFileReader(const QString& file, const QString& installDir)
        : settings_(file, QSettings::IniFormat), installDir_(installDir) {}

    bool readable() const { return settings_.status() == QSettings::NoError; }

    // Returns an empty string for a missing, empty or multi-part value. A problem is recorded as
    // well, unless the key is optional and just missing or empty, so the readers built on this
    // need not report an empty value again.
    QString text(const char* key, bool required = true) {
        const QString name = QString::fromLatin1(key);
        const QVariant value = settings_.value(name);
        if (!value.isValid()) {
            if (required) {
                problems_ << QStringLiteral("%1 missing").arg(name);
            }
            return {};
        }
        // QSettings splits an unquoted INI value at its commas: a,b arrives as a list of two
        // strings, but as one string when quoted. The list is refused even for an optional key.
        if (value.typeId() != QMetaType::QString) {
            problems_
                << QStringLiteral("%1 must be one value (quote values with commas)").arg(name);
            return {};
        }
        const QString result = value.toString();
        if (required && result.isEmpty()) {
            problems_ << QStringLiteral("%1 empty").arg(name);
        }
        return result;
    }

    QByteArray bytes(const char* key) { return text(key).toUtf8(); }

    // A file name of the deployment; relative names are taken from the install directory. The
    // file holds keys or trust anchors, so it must be there and only root or we may change it.
    QString file(const char* key, bool required = true) {
        const QString name = text(key, required);
        if (name.isEmpty()) {
            return {};
        }
        // With /opt/app as the install directory, certs/ca.pem becomes /opt/app/certs/ca.pem; an
        // absolute name keeps its place.
        const QString path = QDir::cleanPath(QDir(installDir_).absoluteFilePath(name));
        if (const QString problem = InstallFileCheck::problemWith(path); !problem.isEmpty()) {
            problems_ << QStringLiteral("%1: %2").arg(QString::fromLatin1(key), problem);
            return {};
        }
        return path;
    }

    // "host" or "host:port", nothing that could change the rest of the address it goes into.
    QString host(const char* key) {
        const QString value = text(key);
        // Leaves at the first bad character, so a value such as a/b?c is reported once. A colon
        // passes, since a port may follow.
        for (const QChar c : value) {
            if (c.isSpace() || QStringLiteral("/\\@?#").contains(c)) {
                problems_ << QStringLiteral("%1 is not a host name").arg(QString::fromLatin1(key));
                return {};
            }
        }
        return value;
    }

    // A module is code run in our process: a bare name is left to the loader's search of system
    // places, a path must be absolute (never relative to where we were started) and, like the
    // other files, changeable only by root or us.
    QString module(const char* key) {
        const QString value = text(key, false);
        // An unset module is no problem and comes back empty. libx.so passes unchanged, lib/x.so
        // is refused below as relative, and /usr/lib/x.so goes on to the file check.
        if (value.isEmpty() || !value.contains(QLatin1Char('/'))) {
            return value;
        }
        const QString name = QString::fromLatin1(key);
        if (!QDir::isAbsolutePath(value)) {
            problems_
                << QStringLiteral("%1 must be a bare file name or an absolute path").arg(name);
            return {};
        }
        if (const QString problem = InstallFileCheck::problemWith(value); !problem.isEmpty()) {
            problems_ << QStringLiteral("%1: %2").arg(name, problem);
            return {};
        }
        return value;
    }

    void check(bool condition, const QString& problem) {
        if (!condition) {
            problems_ << problem;
        }
    }

    const QStringList& problems() const { return problems_; }

private:
    QSettings settings_;
    QString installDir_;
    QStringList problems_;
};

// Counts bytes, not characters: a letter outside ASCII takes at least two in UTF-8, and each fails
// the range test whether char is signed (negative) or unsigned (above 0x7e).
bool isTripleDesKey(const QByteArray& key) {
    if (key.size() != 16) {
        return false;
    }
    for (const char c : key) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

}  // namespace

QString DeploymentSettings::serviceUrl() const {
    return QStringLiteral("https://%1/TokenService/TokenWS").arg(serviceHost);
}

QString DeploymentSettings::downloadBase() const {
    return QStringLiteral("https://%1/download/tokenV1/").arg(downloadHost);
}

std::optional<DeploymentSettings> DeploymentSettings::load(const QString& installDir,
                                                           QString* error) {
    QString ignored;
    if (!error) {
        error = &ignored;
    }
    // QSettings treats a missing file as an empty one, without an error status, so existence is
    // tested separately.
    const QString file = QDir(installDir).filePath(QStringLiteral("deployment.ini"));
    // The installed file is usually a link to the deployer's file under /etc: name where it is due.
    if (const QFileInfo info(file); !info.exists()) {
        *error =
            QStringLiteral("%1 does not exist").arg(info.isSymLink() ? info.symLinkTarget() : file);
        return std::nullopt;
    }
    // Comes before the reader is created, so no value is taken from a refused file.
    if (const QString problem = InstallFileCheck::problemWith(file); !problem.isEmpty()) {
        *error = QStringLiteral("%1 refused: %2").arg(file, problem);
        return std::nullopt;
    }
    if (!QFileInfo(file).isReadable()) {
        *error = QStringLiteral("%1 not readable").arg(file);
        return std::nullopt;
    }
    DeploymentFileReader reader(file, installDir);
    if (!reader.readable()) {
        *error = QStringLiteral("%1 is not a valid settings file").arg(file);
        return std::nullopt;
    }

    DeploymentSettings s;
    s.serviceHost = reader.host("service/host");
    s.serviceNamespace = reader.text("service/namespace");
    // An empty namespace was already reported by text; letting it through here avoids a second
    // message for the same key. The key check below does the same.
    reader.check(s.serviceNamespace.isEmpty() || s.serviceNamespace.endsWith(QLatin1Char('/')),
                 QStringLiteral("service/namespace must end with \"/\""));
    s.downloadHost = reader.host("download/host");
    s.tripleDesKey = reader.bytes("keys/tripleDesKey");
    reader.check(s.tripleDesKey.isEmpty() || isTripleDesKey(s.tripleDesKey),
                 QStringLiteral("keys/tripleDesKey must be 16 printable ASCII characters"));
    s.clientId = reader.bytes("keys/clientId");
    s.clientSecret = reader.bytes("keys/clientSecret");
    s.serviceCertificateFile = reader.file("keys/serviceCertificate");
    s.clientKeyContainerFile = reader.file("keys/clientKeyContainer");
    s.clientKeyPassword = reader.bytes("keys/clientKeyPassword");
    s.defaultUserPin = reader.bytes("keys/defaultUserPin");
    s.updaterPublisherCertificateFile = reader.file("keys/updaterPublisherCertificate");
    s.caFile = reader.file("tls/caFile", false);
    s.tokenModule = reader.module("token/module");

    // Looked at only after the last key, so the message lists the problems together, for example
    // "service/host missing; keys/clientId empty" after the file name.
    if (!reader.problems().isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(file, reader.problems().join(QStringLiteral("; ")));
        return std::nullopt;
    }
    return s;
}

namespace {

// problem is empty when settings holds a value, and says why when it does not.
struct InstalledSettings {
    std::optional<DeploymentSettings> settings;
    QString problem;
};

// The first caller initialises the static while other threads wait, so the settings are loaded and
// a failure is printed once per process. A changed deployment.ini takes effect only after a
// restart.
const InstalledSettings& installedSettings() {
    static const InstalledSettings installed = [] {
        const QString installDir = ProductSettings::readInstallPath();
        InstalledSettings result;
        if (!installDir.isEmpty()) {
            result.settings = DeploymentSettings::load(installDir, &result.problem);
        } else {
            // A problem with the product file itself explains more than the missing path, so it
            // takes precedence in the message.
            const QString productFile = ProductSettings::productKeyPath();
            const QString problem = InstallFileCheck::problemWith(productFile);
            result.problem = problem.isEmpty()
                                 ? QStringLiteral("no install path in %1").arg(productFile)
                                 : QStringLiteral("no install path: %1").arg(problem);
        }
        if (!result.settings) {
            std::fprintf(stderr, "norvane token manager: deployment settings unusable: %s\n",
                         result.problem.toLocal8Bit().constData());
        }
        return result;
    }();
    return installed;
}

}  // namespace

// After a failed load this refers to a default-constructed object, not to partly read values;
// installedUsable tells the two cases apart.
const DeploymentSettings& DeploymentSettings::installed() {
    static const DeploymentSettings empty;
    const std::optional<DeploymentSettings>& settings = installedSettings().settings;
    return settings ? *settings : empty;
}

bool DeploymentSettings::installedUsable() {
    return installedSettings().settings.has_value();
}

QString DeploymentSettings::installedProblem() {
    return installedSettings().problem;
}
