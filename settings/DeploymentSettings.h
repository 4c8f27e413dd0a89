#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Values the installation supplies for one deployment: where the authority's service and
// download area are, and the key material shared with the service. They are read from
// "deployment.ini" in the install directory; file names in it are relative to that directory.
// Nothing secret is compiled into the program. deployment.ini and every file it names must be
// files that only root or the user running the program can change (InstallFileCheck). The file is
// in QSettings' INI form: a value holding a comma, semicolon or backslash is written in double
// quotes, as QSettings writes it.
struct DeploymentSettings {
    QString serviceHost;       // host, or host:port when not 443
    QString serviceNamespace;  // service namespace, ends with "/"
    QString downloadHost;      // host, or host:port when not 443
    QByteArray tripleDesKey;   // 16 printable bytes: K1 then K2 (language files and PIN transport)
    QByteArray clientId;       // client identifier of the authentication code
    QByteArray clientSecret;   // client secret of the authentication code
    QString serviceCertificateFile;  // X.509 certificate holding the service's RSA public key
    QString clientKeyContainerFile;  // PKCS#12 file with the client's RSA key pair
    QByteArray clientKeyPassword;    // password of the client key container
    QByteArray defaultUserPin;       // user PIN set by an unlock
    QString updaterPublisherCertificateFile;  // signer of the downloaded updater
    QString caFile;  // extra trust anchors for the service and the download area; may be empty
    // The PKCS#11 module of the tokens ("token/module"): an absolute path, or a bare file name
    // for the loader's search; empty for the vendor's module.
    QString tokenModule;

    // "https://<service host>/TokenService/TokenWS"
    QString serviceUrl() const;
    // "https://<download host>/download/tokenV1/"
    QString downloadBase() const;

    // Reads "deployment.ini" in installDir. On failure returns nothing and says why in *error
    // (when error is given); the reason names keys, never their values.
    static std::optional<DeploymentSettings> load(const QString& installDir, QString* error);
    // The settings of the installed program (install path from the product settings), read once
    // per process; a failure prints one line to standard error and gives settings with every
    // value empty.
    static const DeploymentSettings& installed();
    // Whether installed() holds the installation's settings; the start-up refuses to run without.
    static bool installedUsable();
    // Why installed() holds no settings, in one line naming the file and what is wrong or missing
    // in it; empty when they are usable.
    static QString installedProblem();
};
