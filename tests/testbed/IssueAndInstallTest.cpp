/*
 * Runs the certificate-issuing and install-writing scripts as child processes and judges them from
 * outside, by exit code, standard error and the files they leave. The fixture gets one PKI for the
 * whole suite and a fresh temporary directory for each test, so keys, certificates and install
 * trees from different tests don't meet. Issued certificates are read back through the openssl
 * command line, and the generated INI files through QSettings. Cases that must be refused also
 * check that the result file was not created.
 */
#include "tests/testbed/TestbedTools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace {

QString openssl() {
    return QStringLiteral("openssl");
}

// Returns what openssl prints on standard output for the fields chosen in `what`. The name options
// keep UTF-8 characters unescaped and join the parts with a bare comma, so /C=VN/ST=Hà Nội is
// printed as C=VN,ST=Hà Nội and tests can compare whole lines exactly.
QByteArray certificateText(const QString& certificate, const QStringList& what) {
    return runProgram(openssl(),
                      QStringList{QStringLiteral("x509"), QStringLiteral("-noout"),
                                  QStringLiteral("-nameopt"), QStringLiteral("utf8,sep_comma_plus"),
                                  QStringLiteral("-in"), certificate} +
                          what)
        .out;
}

// The PKI is static, so certificates issued by one test go through the same CA as those of the
// others; tests must not rely on it being untouched. The temporary directory is a plain member and
// is therefore new for each test.
class TestbedScripts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new QString(sharedTestPki()); }
    static void TearDownTestSuite() { delete pki; }
    // A fatal failure here keeps the test body from running, so the tests can dereference pki and
    // build paths in temp without checking them again.
    void SetUp() override {
        ASSERT_FALSE(pki->isEmpty()) << "make-pki failed";
        ASSERT_TRUE(temp.isValid());
    }

    // The PKI directory goes first as the positional argument and the options follow it.
    ProgramRun issue(const QStringList& arguments) {
        return runProgram(testbedCaScript(QStringLiteral("issue-cert")),
                          QStringList{*pki} + arguments);
    }
    // Only builds the path and creates nothing; a test that needs a directory there has to make
    // it, as with lang-build below.
    QString inTemp(const char* name) const { return temp.filePath(QLatin1String(name)); }

    static QString* pki;
    QTemporaryDir temp;
};
QString* TestbedScripts::pki = nullptr;

TEST_F(TestbedScripts, IssuedHolderKeepsItsUtf8SubjectInOrderAndItsResponderAddresses) {
    const ProgramRun run =
        issue({QStringLiteral("--subject"),
               QStringLiteral("/C=VN/ST=Hà Nội/CN=Nguyễn Văn A/UID=CMND:012345678"),
               QStringLiteral("--key-out"), inTemp("holder.key"), QStringLiteral("--ocsp-url"),
               QStringLiteral("http://127.0.0.1:1/first"), QStringLiteral("--ocsp-url"),
               QStringLiteral("http://127.0.0.1:2/second"), QStringLiteral("--out"),
               inTemp("holder.pem")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    const QByteArray text = certificateText(
        inTemp("holder.pem"), {QStringLiteral("-subject"), QStringLiteral("-ocsp_uri")});
    // One exact comparison covers the order of the subject parts, the Vietnamese letters, the
    // colon in the UID and the order of the two repeated --ocsp-url options.
    EXPECT_EQ(QString::fromUtf8(text),
              QStringLiteral("subject=C=VN,ST=Hà Nội,CN=Nguyễn Văn A,UID=CMND:012345678\n"
                             "http://127.0.0.1:1/first\nhttp://127.0.0.1:2/second\n"));
    // The intermediate is passed as untrusted, which only offers it for building the chain; the
    // path still has to end at a certificate in ca-bundle.pem.
    const ProgramRun verify = runProgram(
        openssl(), {QStringLiteral("verify"), QStringLiteral("-CAfile"),
                    *pki + QStringLiteral("/ca-bundle.pem"), QStringLiteral("-untrusted"),
                    *pki + QStringLiteral("/intermediate-ca.pem"), inTemp("holder.pem")});
    EXPECT_EQ(verify.exitCode, 0) << verify.out.toStdString() << verify.err.toStdString();
}

TEST_F(TestbedScripts, PublicKeyAndRequestBecomeTheCertificatesKey) {
    // -nodes leaves the key unencrypted, so the next command can read it without a passphrase
    // prompt.
    ASSERT_EQ(runProgram(openssl(),
                         {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                          QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=from request"),
                          QStringLiteral("-keyout"), inTemp("req.key"), QStringLiteral("-outform"),
                          QStringLiteral("DER"), QStringLiteral("-out"), inTemp("req.der")})
                  .exitCode,
              0);
    // This is the public half of the request's own key, so both cases below must produce a
    // certificate with the same key.
    ASSERT_EQ(runProgram(openssl(),
                         {QStringLiteral("pkey"), QStringLiteral("-in"), inTemp("req.key"),
                          QStringLiteral("-pubout"), QStringLiteral("-out"), inTemp("req.pub")})
                  .exitCode,
              0);
    // A request carries its own name, so the first case gives no --subject; a bare public key has
    // none, so the second must supply it.
    const struct {
        QStringList source;
        const char* subject;
    } cases[] = {
        {{QStringLiteral("--csr"), inTemp("req.der")}, "subject=CN=from request\n"},
        {{QStringLiteral("--pubkey"), inTemp("req.pub"), QStringLiteral("--subject"),
          QStringLiteral("/CN=Trần Thị B")},
         "subject=CN=Trần Thị B\n"},
    };
    // Printed by openssl as PEM, the same form that x509 -pubkey gives, so the two outputs can be
    // compared byte for byte.
    const ProgramRun wanted =
        runProgram(openssl(), {QStringLiteral("pkey"), QStringLiteral("-pubin"),
                               QStringLiteral("-in"), inTemp("req.pub")});
    for (const auto& c : cases) {
        // Without --out the certificate arrives on standard output. It is saved to a file because
        // certificateText takes a path.
        const ProgramRun run =
            issue(c.source + QStringList{QStringLiteral("--days"), QStringLiteral("2")});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        QFile out(inTemp("issued.pem"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(run.out);
        // Closing flushes the buffered data before the separate openssl process opens the file.
        out.close();
        EXPECT_EQ(certificateText(inTemp("issued.pem"), {QStringLiteral("-subject")}),
                  QByteArray(c.subject));
        EXPECT_EQ(certificateText(inTemp("issued.pem"), {QStringLiteral("-pubkey")}), wanted.out);
    }
}

TEST_F(TestbedScripts, WrongIssueRequestsAreRefusedWithoutACertificate) {
    const QString subject = QStringLiteral("--subject");
    const QString name = QStringLiteral("/CN=x");
    const QString keyOut = QStringLiteral("--key-out");
    // After the cases marked below come an unknown profile, a negative number of days, a start
    // date given alone, a comma inside a responder URL and a request file that does not exist. The
    // second case names two key sources at once.
    const QStringList cases[] = {
        {subject, name},  // no key source
        {subject, name, keyOut, inTemp("a.key"), QStringLiteral("--pubkey"), inTemp("b.pub")},
        {keyOut, inTemp("a.key")},  // no subject
        {subject, name, keyOut, inTemp("a.key"), QStringLiteral("--profile"), QStringLiteral("x")},
        {subject, name, keyOut, inTemp("a.key"), QStringLiteral("--days"), QStringLiteral("-1")},
        {subject, name, keyOut, inTemp("a.key"), QStringLiteral("--not-before"),
         QStringLiteral("20200101000000Z")},
        {subject, name, keyOut, inTemp("a.key"), QStringLiteral("--ocsp-url"),
         QStringLiteral("http://a,b")},
        {subject, name, QStringLiteral("--csr"), inTemp("missing.csr")},
    };
    for (const QStringList& arguments : cases) {
        // The cases share one output path, which must stay absent throughout; a certificate left
        // by one case would make the later ones fail too.
        const ProgramRun run =
            issue(arguments + QStringList{QStringLiteral("--out"), inTemp("never.pem")});
        EXPECT_NE(run.exitCode, 0) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(run.err.isEmpty());
        EXPECT_FALSE(QFile::exists(inTemp("never.pem")));
    }
}

TEST_F(TestbedScripts, WriteInstallMakesADirectoryTheSettingsReadersUnderstand) {
    const QString langDir = inTemp("lang-build");
    ASSERT_TRUE(QDir().mkpath(langDir));
    // Each file contains its own name, so the check at the end notices swapped or empty copies as
    // well as absent ones.
    for (const char* name : {"dizev_EN.lng", "dizev_VN.lng"}) {
        QFile lng(langDir + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(lng.open(QIODevice::WriteOnly));
        lng.write(name);
    }
    // The space in the directory name checks that the path survives both the script and the INI
    // file unbroken.
    const QString install = inTemp("install dir");
    const ProgramRun run =
        runProgram(testbedCaScript(QStringLiteral("write-install")),
                   {install, QStringLiteral("--service-host"), QStringLiteral("127.0.0.1:4431"),
                    QStringLiteral("--download-host"), QStringLiteral("127.0.0.1:4432"),
                    QStringLiteral("--language"), QStringLiteral("1066"),
                    QStringLiteral("--lang-dir"), langDir, QStringLiteral("--pki"), *pki});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // With both language files present there is nothing to warn about; the next test covers the
    // opposite case.
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();

    QSettings product(install + QStringLiteral("/product.ini"), QSettings::IniFormat);
    // QSettings also reports NoError for a file that does not exist, so the value checks that
    // follow are what prove the file was written.
    EXPECT_EQ(product.status(), QSettings::NoError);
    EXPECT_EQ(product.value(QStringLiteral("Path")).toString(), install);
    EXPECT_EQ(product.value(QStringLiteral("InstallLanguageId")).toInt(), 1066);

    QSettings deployment(install + QStringLiteral("/deployment.ini"), QSettings::IniFormat);
    ASSERT_EQ(deployment.status(), QSettings::NoError);
    EXPECT_EQ(deployment.value(QStringLiteral("service/host")).toString(),
              QStringLiteral("127.0.0.1:4431"));
    EXPECT_EQ(deployment.value(QStringLiteral("service/namespace")).toString(),
              QStringLiteral("http://tokenws.norvane.test/"));
    EXPECT_EQ(deployment.value(QStringLiteral("download/host")).toString(),
              QStringLiteral("127.0.0.1:4432"));

    // TM_SOURCE_DIR must point at the source tree. If it doesn't, no keys are found and the
    // assertion below stops the test instead of letting the loop pass without comparing anything.
    QSettings secrets(
        qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/testbed/secrets.ini"),
        QSettings::IniFormat);
    secrets.beginGroup(QStringLiteral("keys"));
    ASSERT_FALSE(secrets.childKeys().isEmpty());
    // Inside the group the key names come without their prefix, so "keys/" is added for the lookup
    // in deployment, which has no group open. Keys added to secrets.ini later are compared without
    // a change here.
    for (const QString& key : secrets.childKeys()) {
        EXPECT_EQ(deployment.value(QStringLiteral("keys/") + key), secrets.value(key))
            << key.toStdString();
    }
    for (const char* key : {"keys/serviceCertificate", "keys/clientKeyContainer",
                            "keys/updaterPublisherCertificate", "tls/caFile"}) {
        // The stored paths are relative to the install directory. A missing entry reads as an
        // empty string and fails the prefix check.
        const QString file = deployment.value(QLatin1String(key)).toString();
        EXPECT_TRUE(file.startsWith(QStringLiteral("pki/"))) << key;
        EXPECT_TRUE(QFile::exists(install + QLatin1Char('/') + file)) << key;
    }
    for (const char* name : {"dizev_EN.lng", "dizev_VN.lng"}) {
        QFile lng(install + QStringLiteral("/lang/") + QLatin1String(name));
        ASSERT_TRUE(lng.open(QIODevice::ReadOnly));
        EXPECT_EQ(lng.readAll(), QByteArray(name));
    }
}

TEST_F(TestbedScripts, WriteInstallWarnsAboutMissingLanguageFilesAndGoesOn) {
    const QString install = inTemp("install");
    const ProgramRun run = runProgram(
        testbedCaScript(QStringLiteral("write-install")),
        {install, QStringLiteral("--service-host"), QStringLiteral("localhost:1"),
         QStringLiteral("--download-host"), QStringLiteral("localhost:2"),
         QStringLiteral("--lang-dir"), inTemp("nothing-here"), QStringLiteral("--pki"), *pki});
    // A missing language directory is only a warning: the script names the file on standard error,
    // still succeeds and still writes the settings and the PKI files.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("dizev_EN.lng")) << run.err.toStdString();
    EXPECT_TRUE(QFile::exists(install + QStringLiteral("/deployment.ini")));
    EXPECT_TRUE(QFile::exists(install + QStringLiteral("/pki/client.p12")));
}

TEST_F(TestbedScripts, WriteInstallRefusesBadArguments) {
    const QString service = QStringLiteral("--service-host");
    const QString download = QStringLiteral("--download-host");
    const QString good = QStringLiteral("127.0.0.1:1");
    // In order: no service host, a host without a port, a port that is not a number, and a
    // language id that is refused, unlike the 1066 used above.
    const QStringList cases[] = {
        {download, good},
        {service, QStringLiteral("127.0.0.1"), download, good},
        {service, good, download, QStringLiteral("host:port")},
        {service, good, download, good, QStringLiteral("--language"), QStringLiteral("1031")},
    };
    for (const QStringList& arguments : cases) {
        const ProgramRun run = runProgram(testbedCaScript(QStringLiteral("write-install")),
                                          QStringList{inTemp("refused")} + arguments);
        EXPECT_NE(run.exitCode, 0) << arguments.join(QLatin1Char(' ')).toStdString();
        // Only the settings file is checked, so the test makes no claim about whether the
        // directory itself was created.
        EXPECT_FALSE(QFile::exists(inTemp("refused/deployment.ini")));
    }
}

}  // namespace
