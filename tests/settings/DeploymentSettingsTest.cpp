#include "settings/DeploymentSettings.h"

#include "SettingsTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using SettingsTestSupport::writeFile;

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
    "updaterPublisherCertificate=/etc/norvane/publisher.pem\n"
    "[tls]\n"
    "caFile=pki/../pki/ca-bundle.pem\n";

class DeploymentSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    void write(const QByteArray& content) {
        ASSERT_TRUE(writeFile(dir_.filePath(QStringLiteral("deployment.ini")), content));
    }
    std::optional<DeploymentSettings> load() {
        error_.clear();
        return DeploymentSettings::load(dir_.path(), &error_);
    }

    QTemporaryDir dir_;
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
    const QDir install(dir_.path());
    EXPECT_EQ(s->serviceCertificateFile, install.filePath(QStringLiteral("pki/service.pem")));
    EXPECT_EQ(s->clientKeyContainerFile, install.filePath(QStringLiteral("pki/client.p12")));
    EXPECT_EQ(s->caFile, install.filePath(QStringLiteral("pki/ca-bundle.pem")));
    EXPECT_EQ(s->updaterPublisherCertificateFile, QStringLiteral("/etc/norvane/publisher.pem"));
    EXPECT_EQ(s->serviceUrl(), QStringLiteral("https://127.0.0.1:8443/TokenService/TokenWS"));
    EXPECT_EQ(s->downloadBase(), QStringLiteral("https://localhost:9443/download/tokenV1/"));
}

TEST_F(DeploymentSettingsTest, ExtraCaFileIsOptional) {
    write(QByteArray(kComplete).replace("caFile=pki/../pki/ca-bundle.pem\n", ""));
    const auto s = load();
    ASSERT_TRUE(s) << error_.toStdString();
    EXPECT_TRUE(s->caFile.isEmpty());
}

TEST_F(DeploymentSettingsTest, MissingFileIsNamedInTheError) {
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
        ASSERT_TRUE(writeFile(caseDir.filePath(QStringLiteral("deployment.ini")),
                              QByteArray(kComplete).replace(c.from, c.to)));
        error_.clear();
        EXPECT_FALSE(DeploymentSettings::load(caseDir.path(), &error_)) << c.what;
        EXPECT_TRUE(error_.contains(QLatin1String(c.named)))
            << c.what << ": " << error_.toStdString();
        for (const char* secret : {"secret-value", "p12-password", "T3stK1ey", "12345678"}) {
            EXPECT_FALSE(error_.contains(QLatin1String(secret))) << c.what;
        }
    }
}

TEST_F(DeploymentSettingsTest, DamagedFileGivesAnErrorListingWhatIsMissing) {
    write(QByteArray("\x00\x01[keys\xff]\n=\n\x7f", 13));
    EXPECT_FALSE(load());
    EXPECT_TRUE(error_.contains(QStringLiteral("service/host missing"))) << error_.toStdString();
    EXPECT_TRUE(error_.contains(QStringLiteral("keys/tripleDesKey missing")));
}

// installed() keeps its answer for the process, so this is the only test that calls it.
TEST(DeploymentSettingsInstalled, UnusableInstallationPrintsOneLineAndGivesEmptySettings) {
    QTemporaryDir dir;
    const QString product = dir.filePath(QStringLiteral("product.ini"));
    ASSERT_TRUE(writeFile(product, "[General]\nPath=" + dir.path().toUtf8() + "/nowhere\n"));
    ::setenv("NORVANE_TM_SETTINGS", product.toLocal8Bit().constData(), 1);

    ::testing::internal::CaptureStderr();
    const DeploymentSettings& s = DeploymentSettings::installed();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ::unsetenv("NORVANE_TM_SETTINGS");

    EXPECT_TRUE(s.tripleDesKey.isEmpty());
    EXPECT_TRUE(s.serviceHost.isEmpty());
    EXPECT_NE(printed.find("deployment settings"), std::string::npos) << printed;
    EXPECT_NE(printed.find("nowhere/deployment.ini"), std::string::npos) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(&DeploymentSettings::installed(), &s);
}

}  // namespace
