#include "crypto/Sealing.h"

#include "tests/crypto/QtPrinting.h"
#include "tests/crypto/TestPki.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The overloads without key material read the deployment settings of the installation that the
// product settings name; the key files are given relative to the install directory.
TEST(InstalledKeys, OverloadsUseTheDeploymentSettings) {
    QTemporaryDir install;
    ASSERT_TRUE(install.isValid());
    const QDir dir(install.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("pki")));
    EVP_PKEY* key = TestPki::sharedRsaKey();
    const X509Ptr certificate = TestPki::makeCertificate(key, nullptr);
    writeFile(dir.filePath(QStringLiteral("pki/service.pem")), TestPki::pemOf(certificate.get()));
    writeFile(dir.filePath(QStringLiteral("pki/client.p12")),
              TestPki::makePkcs12(key, certificate.get(), "p12-password"));
    writeFile(dir.filePath(QStringLiteral("deployment.ini")),
              "[service]\nhost=127.0.0.1:1\nnamespace=http://tokenws.norvane.test/\n"
              "[download]\nhost=127.0.0.1:2\n"
              "[keys]\ntripleDesKey=ABCDEFGH12345678\nclientId=id\nclientSecret=secret\n"
              "serviceCertificate=pki/service.pem\nclientKeyContainer=pki/client.p12\n"
              "clientKeyPassword=p12-password\ndefaultUserPin=12345678\n"
              "updaterPublisherCertificate=pki/service.pem\n");
    const QString productFile = dir.filePath(QStringLiteral("product.ini"));
    writeFile(productFile, "[General]\nPath=" + install.path().toUtf8() + "\n");
    qputenv("NORVANE_TM_SETTINGS", productFile.toUtf8());

    const QString wrapped = Sealing::wrapText(QStringLiteral("0123"));
    EXPECT_TRUE(Sealing::unwrapText(wrapped, "ABCDEFGH12345678").startsWith(u"0123#"));
    EXPECT_TRUE(Sealing::unwrapText(wrapped).startsWith(u"0123#"));

    const QString secret = QStringLiteral("c2VjcmV0IGtleSBieXRlcw==");
    const QString sealed = Sealing::encryptForService(secret);
    ASSERT_FALSE(sealed.isEmpty());
    EXPECT_EQ(Sealing::decryptWithClientKey(sealed), secret + QStringLiteral("\r\n"));
}

}  // namespace
