/*
 * Exercises the loading of a deployment's settings from deployment.ini: which values come out,
 * what is refused and what the error text says. The fixture writes a complete install into a
 * temporary directory; several tests spoil one thing in such an install and load it. A refused
 * load gives an empty optional and fills the error string, which the tests search for the section
 * and key at fault. Two tests stand outside the fixture: one loads an install written by the
 * testbed's script, the other checks the process-wide installed() settings, and both point the
 * product settings elsewhere through an environment variable.
 */
#include "settings/DeploymentSettings.h"

#include "settings/ProductSettings.h"

#include "SettingsTestSupport.h"
#include "tests/testbed/TestbedTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using SettingsTestSupport::writeFile;

// The baseline that the cases alter by replacing a piece of text, so a changed line here must be
// changed in their tables too. caFile takes a detour through "pki/.." on purpose: the loaded path
// is expected without it.
const QByteArray kComplete =
    "[service]\n"
    "host=127.0.0.1:8443\n"
    "namespace=http://tokenws.norvane.test/\n"
    "[download]\n"
    "host=localhost:9443\n"
    "[keys]\n"
    "tripleDesKey=T3stK1eyT3stK2ey\n"
    "clientId=testbed-client\n"
    "clientSecret=secret-value-1\n"
    "serviceCertificate=pki/service.pem\n"
    "clientKeyContainer=pki/client.p12\n"
    "clientKeyPassword=p12-password-1\n"
    "defaultUserPin=12345678\n"
    "updaterPublisherCertificate=@OUTSIDE@/publisher.pem\n"
    "[tls]\n"
    "caFile=pki/../pki/ca-bundle.pem\n";

// The files a complete deployment names, relative to its install directory; the publisher
// certificate is named by its absolute path outside it.
const char* const kNamedFiles[] = {"pki/service.pem", "pki/client.p12", "pki/ca-bundle.pem"};

class DeploymentSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test works on a directory
        // that was never created.
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(writeFile(publisher(), "publisher"));
    }
    QString publisher() const { return outside_.filePath(QStringLiteral("publisher.pem")); }
    // deployment.ini with content in dir, and the files it names.
    void installAt(const QString& dir, const QByteArray& content) {
        // Each file holds just its own name as content. The complete install still loads, so
        // load() does not need real certificates or a real key container. An ASSERT in this helper
        // leaves only the helper, not the test that called it.
        for (const char* name : kNamedFiles) {
            ASSERT_TRUE(writeFile(dir + QLatin1Char('/') + QLatin1String(name), name));
        }
        // replace() works in place, hence the copy of the const content. With the placeholder
        // filled in, the publisher line of kComplete names the same path as publisher().
        ASSERT_TRUE(writeFile(dir + QStringLiteral("/deployment.ini"),
                              QByteArray(content).replace("@OUTSIDE@", outside_.path().toUtf8())));
    }
    void write(const QByteArray& content) { installAt(dir_.path(), content); }
    // Clearing first means that text found in error_ afterwards comes from this load and not from
    // an earlier one in the same test.
    std::optional<DeploymentSettings> load() {
        error_.clear();
        return DeploymentSettings::load(dir_.path(), &error_);
    }

    QTemporaryDir dir_;
    QTemporaryDir outside_;
    QString error_;
};

TEST_F(DeploymentSettingsTest, ReadsEveryValueAndResolvesFilesAgainstTheInstallDirectory) {
    write(kComplete);
    const auto s = load();
    ASSERT_TRUE(s) << error_.toStdString();
    EXPECT_EQ(s->serviceHost, QStringLiteral("127.0.0.1:8443"));
    EXPECT_EQ(s->serviceNamespace, QStringLiteral("http://tokenws.norvane.test/"));
    EXPECT_EQ(s->downloadHost, QStringLiteral("localhost:9443"));
    EXPECT_EQ(s->tripleDesKey, QByteArrayLiteral("T3stK1eyT3stK2ey"));
    EXPECT_EQ(s->clientId, QByteArrayLiteral("testbed-client"));
    EXPECT_EQ(s->clientSecret, QByteArrayLiteral("secret-value-1"));
    EXPECT_EQ(s->clientKeyPassword, QByteArrayLiteral("p12-password-1"));
    EXPECT_EQ(s->defaultUserPin, QByteArrayLiteral("12345678"));
    // QDir::filePath only joins the names and does not tidy them, so the caFile comparison passes
    // only if load() has already reduced "pki/../pki/ca-bundle.pem" to "pki/ca-bundle.pem".
    const QDir install(dir_.path());
    EXPECT_EQ(s->serviceCertificateFile, install.filePath(QStringLiteral("pki/service.pem")));
    EXPECT_EQ(s->clientKeyContainerFile, install.filePath(QStringLiteral("pki/client.p12")));
    EXPECT_EQ(s->caFile, install.filePath(QStringLiteral("pki/ca-bundle.pem")));
    EXPECT_EQ(s->updaterPublisherCertificateFile, publisher());
    EXPECT_EQ(s->serviceUrl(), QStringLiteral("https://127.0.0.1:8443/TokenService/TokenWS"));
    EXPECT_EQ(s->downloadBase(), QStringLiteral("https://localhost:9443/download/tokenV1/"));
}

TEST_F(DeploymentSettingsTest, ExtraCaFileIsOptional) {
    // Removes the line together with its newline, which leaves an empty [tls] section: the key may
    // be absent even where its section is present.
    write(QByteArray(kComplete).replace("caFile=pki/../pki/ca-bundle.pem\n", ""));
    const auto s = load();
    ASSERT_TRUE(s) << error_.toStdString();
    EXPECT_TRUE(s->caFile.isEmpty());
}

TEST_F(DeploymentSettingsTest, MissingFileIsNamedInTheError) {
    // Nothing has been written yet, so dir_ is empty; the error must give the full path that was
    // tried.
    EXPECT_FALSE(load());
    EXPECT_TRUE(error_.contains(dir_.filePath(QStringLiteral("deployment.ini"))));
}

TEST_F(DeploymentSettingsTest, EveryProblemIsNamedWithoutShowingASecret) {
    struct Case {
        const char* what;
        QByteArray from;
        QByteArray to;
        const char* named;
    };
    // Each row swaps one piece of kComplete and names the key the error must mention. The short
    // key has 8 characters instead of 16. The control character row keeps the length right: inside
    // quotes QSettings turns \t into a tab, which gives 15 letters and digits plus the tab, 16 in
    // all, so only the character itself can be the reason. An unquoted comma makes QSettings read
    // a list instead of one string.
    const Case cases[] = {
        {"no client secret", "clientSecret=secret-value-1\n", "", "keys/clientSecret missing"},
        {"empty password", "clientKeyPassword=p12-password-1\n", "clientKeyPassword=\n",
         "keys/clientKeyPassword empty"},
        {"short key", "tripleDesKey=T3stK1eyT3stK2ey", "tripleDesKey=T3stK1ey",
         "keys/tripleDesKey"},
        {"key with a control character", "tripleDesKey=T3stK1eyT3stK2ey",
         "tripleDesKey=\"T3stK1eyT3stK2e\\t\"", "keys/tripleDesKey"},
        {"host with a path", "host=127.0.0.1:8443", "host=evil.test/x?", "service/host"},
        {"namespace without a slash", "namespace=http://tokenws.norvane.test/",
         "namespace=http://tokenws.norvane.test", "service/namespace"},
        {"unquoted comma", "clientSecret=secret-value-1", "clientSecret=secret, value",
         "keys/clientSecret"},
    };
    for (const Case& c : cases) {
        // A directory per case: settings files of equal size written within one millisecond
        // would otherwise be taken for the same file by the settings cache.
        QTemporaryDir caseDir;
        // If a row's text no longer occurs in kComplete, nothing is replaced, the install stays
        // complete and the EXPECT_FALSE below fails, so an outdated row shows itself.
        installAt(caseDir.path(), QByteArray(kComplete).replace(c.from, c.to));
        // These cases call DeploymentSettings::load directly and not the fixture's load(), so the
        // clearing has to be done by hand.
        error_.clear();
        EXPECT_FALSE(DeploymentSettings::load(caseDir.path(), &error_)) << c.what;
        EXPECT_TRUE(error_.contains(QLatin1String(c.named)))
            << c.what << ": " << error_.toStdString();
        // Fragments and not whole values, so that a cut or altered secret is noticed as well:
        // "T3stK1ey" is the start of the full key and also the whole of the short one.
        for (const char* secret : {"secret-value", "p12-password", "T3stK1ey", "12345678"}) {
            EXPECT_FALSE(error_.contains(QLatin1String(secret))) << c.what;
        }
    }
}

TEST_F(DeploymentSettingsTest, FilesOthersCouldChangeOrThatAreMissingAreRefused) {
    struct Case {
        QString file;
        const char* named;
        bool remove;
    };
    const Case cases[] = {
        {QStringLiteral("deployment.ini"), "deployment.ini", false},
        {QStringLiteral("pki/service.pem"), "keys/serviceCertificate", false},
        {QStringLiteral("pki/client.p12"), "keys/clientKeyContainer", false},
        {QStringLiteral("pki/ca-bundle.pem"), "tls/caFile", false},
        {publisher(), "keys/updaterPublisherCertificate", false},
        {QStringLiteral("pki/client.p12"), "keys/clientKeyContainer", true},
    };
    for (const Case& c : cases) {
        QTemporaryDir caseDir;
        installAt(caseDir.path(), kComplete);
        // The untouched install must load first; only then does the refusal below prove that the
        // changed mode or the missing file caused it.
        ASSERT_TRUE(DeploymentSettings::load(caseDir.path(), &error_)) << error_.toStdString();
        // absoluteFilePath leaves an absolute name as it is, so the publisher row reaches the file
        // in outside_ while the other rows stay inside caseDir.
        const QByteArray path = QFile::encodeName(QDir(caseDir.path()).absoluteFilePath(c.file));
        if (c.remove) {
            ASSERT_EQ(::unlink(path.constData()), 0);
        } else {
            // 0664 adds write permission for the group only, which must already be enough for a
            // refusal.
            ASSERT_EQ(::chmod(path.constData(), 0664), 0);
        }
        EXPECT_FALSE(DeploymentSettings::load(caseDir.path(), &error_)) << c.named;
        EXPECT_TRUE(error_.contains(QLatin1String(c.named))) << error_.toStdString();
        if (!c.remove) {
            ::chmod(path.constData(), 0644);  // the publisher file is shared by the rows
        }
    }
}

// The token module runs inside the program: a bare name goes to the loader's search, a path must
// be absolute and a file only root or we can change; nothing names the vendor's module by default.
TEST_F(DeploymentSettingsTest, TokenModuleIsABareNameOrAnAbsolutePathOthersCannotChange) {
    const QString module = outside_.filePath(QStringLiteral("module.so"));
    ASSERT_TRUE(writeFile(module, "module"));
    struct Case {
        QByteArray line;  // empty: no token section
        bool taken;
        QString expected;
    };
    // Only the bare name and the absolute path of an existing file are taken. The two relative
    // paths contain a slash, so they are not bare names, and absent.so is absolute but does not
    // exist. For refused rows the expected value is not looked at.
    const Case cases[] = {
        {{}, true, {}},
        {"module=libsofthsm2.so", true, QStringLiteral("libsofthsm2.so")},
        {"module=" + module.toUtf8(), true, module},
        {"module=lib/module.so", false, {}},
        {"module=./module.so", false, {}},
        {"module=" + outside_.filePath(QStringLiteral("absent.so")).toUtf8(), false, {}},
    };
    for (const Case& c : cases) {
        // kComplete ends with a newline, so the appended section header starts on a line of its
        // own.
        write(c.line.isEmpty() ? kComplete : kComplete + "[token]\n" + c.line + "\n");
        const auto s = load();
        ASSERT_EQ(s.has_value(), c.taken) << c.line.constData() << ": " << error_.toStdString();
        if (s) {
            EXPECT_EQ(s->tokenModule, c.expected);
        } else {
            EXPECT_TRUE(error_.contains(QLatin1String("token/module"))) << error_.toStdString();
        }
    }
    // The same module line was accepted in the table above; with write permission for everyone it
    // must now be refused.
    ASSERT_EQ(::chmod(QFile::encodeName(module).constData(), 0666), 0);
    write(kComplete + "[token]\nmodule=" + module.toUtf8() + "\n");
    EXPECT_FALSE(load());
    EXPECT_TRUE(error_.contains(QLatin1String("token/module"))) << error_.toStdString();
}

TEST_F(DeploymentSettingsTest, DamagedFileGivesAnErrorListingWhatIsMissing) {
    // The length is given because the data starts with a NUL byte, at which a plain C string would
    // end and leave an empty file. Both missing keys must appear in one error, so loading may not
    // stop at the first.
    write(QByteArray("\x00\x01[keys\xff]\n=\n\x7f", 13));
    EXPECT_FALSE(load());
    EXPECT_TRUE(error_.contains(QStringLiteral("service/host missing"))) << error_.toStdString();
    EXPECT_TRUE(error_.contains(QStringLiteral("keys/tripleDesKey missing")));
}

// Developers' machines often create files group-writable; the testbed's installs must still be
// taken.
TEST(TestbedInstall, IsTakenWhateverTheUmaskOfItsWriter) {
    QTemporaryDir work;
    const QString install = work.filePath(QStringLiteral("install"));
    // bash -c assigns the first argument after the command text to $0 and the rest to $@, so exec
    // runs the script with its own arguments. Under umask 0000 no write bit is masked out, and the
    // install loads only if the script sees to the modes itself.
    const ProgramRun run =
        runProgram(QStringLiteral("bash"),
                   {QStringLiteral("-c"), QStringLiteral("umask 0000; exec \"$0\" \"$@\""),
                    testbedCaScript(QStringLiteral("write-install")), install,
                    QStringLiteral("--service-host"), QStringLiteral("127.0.0.1:9"),
                    QStringLiteral("--download-host"), QStringLiteral("127.0.0.1:9"),
                    QStringLiteral("--pki"), sharedTestPki()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    QString error;
    EXPECT_TRUE(DeploymentSettings::load(install, &error)) << error.toStdString();
    ::setenv("NORVANE_TM_SETTINGS",
             QFile::encodeName(install + QStringLiteral("/product.ini")).constData(), 1);
    EXPECT_EQ(ProductSettings::readInstallPath(), install);
    ::unsetenv("NORVANE_TM_SETTINGS");
}

// installed() keeps its answer for the process, so this is the only test that calls it.
TEST(DeploymentSettingsInstalled, UnusableInstallationPrintsOneLineAndGivesEmptySettings) {
    QTemporaryDir dir;
    const QString product = dir.filePath(QStringLiteral("product.ini"));
    // The path names a directory that does not exist, so product.ini can be read but no
    // deployment.ini is found behind it.
    ASSERT_TRUE(writeFile(product, "[General]\nPath=" + dir.path().toUtf8() + "/nowhere\n"));
    ::setenv("NORVANE_TM_SETTINGS", product.toLocal8Bit().constData(), 1);

    ::testing::internal::CaptureStderr();
    // The capture has to surround the first call, since that is the one that loads and prints. The
    // reference stays in use after the variable is unset.
    const DeploymentSettings& s = DeploymentSettings::installed();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ::unsetenv("NORVANE_TM_SETTINGS");

    EXPECT_TRUE(s.tripleDesKey.isEmpty());
    EXPECT_TRUE(s.serviceHost.isEmpty());
    EXPECT_NE(printed.find("deployment settings"), std::string::npos) << printed;
    EXPECT_NE(printed.find("nowhere/deployment.ini"), std::string::npos) << printed;
    // Exactly one newline means exactly one line, however many values are missing.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(&DeploymentSettings::installed(), &s);
}

}  // namespace
