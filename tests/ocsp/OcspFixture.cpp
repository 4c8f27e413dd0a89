/*
 * Signs a certificate with the intermediate CA's key through "openssl x509", which keeps no CA
 * database, so the certificate stays unrecorded. The extension and public key files it needs are
 * written to the test's temporary directory first.
 */
#include "tests/ocsp/OcspFixture.h"

#include <QFile>

#include <openssl/pem.h>

// Set by SetUpTestSuite and shared by the tests of a suite, so it is null before that.
QString* OcspFixture::pki_ = nullptr;

CertificatePtr OcspFixture::issueUnrecorded(const QStringList& ocspUrls) const {
    const QString extensions = temp_.filePath(QStringLiteral("unrecorded.cnf"));
    QFile file(extensions);
    if (!file.open(QIODevice::WriteOnly)) {
        return nullptr;
    }
    QStringList access;
    for (const QString& url : ocspUrls) {
        access << QStringLiteral("OCSP;URI:") + url;
    }
    file.write("basicConstraints = CA:FALSE\n");
    // Addresses a and b give "OCSP;URI:a,OCSP;URI:b". Without any, the extension is left out.
    if (!access.isEmpty()) {
        file.write("authorityInfoAccess = " + access.join(QLatin1Char(',')).toUtf8() + "\n");
    }
    // Closing flushes the buffered text, which openssl reads below.
    file.close();
    // Any public key serves; the client's is at hand.
    const QString publicKey = temp_.filePath(QStringLiteral("unrecorded.pub"));
    CertificatePtr client = readCertificateFile(pkiFile("client.pem"));
    BIO* keyOut = BIO_new_file(QFile::encodeName(publicKey).constData(), "w");
    const bool written =
        client && keyOut && PEM_write_bio_PUBKEY(keyOut, X509_get0_pubkey(client.get()));
    // This also flushes the key file before openssl reads it, and accepts null if opening failed.
    BIO_free(keyOut);
    if (!written) {
        return nullptr;
    }
    const QString out = temp_.filePath(QStringLiteral("unrecorded.pem"));
    const ProgramRun run =
        runProgram(QStringLiteral("openssl"),
                   {QStringLiteral("x509"), QStringLiteral("-new"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=Unrecorded"), QStringLiteral("-force_pubkey"), publicKey,
                    QStringLiteral("-CA"), pkiFile("intermediate-ca.pem"), QStringLiteral("-CAkey"),
                    pkiFile("intermediate-ca.key"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), out});
    return run.exitCode == 0 ? readCertificateFile(out) : nullptr;
}
