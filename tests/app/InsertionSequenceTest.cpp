#include "app/ConfigurationApply.h"
#include "app/ExpiryReminders.h"
#include "app/InsertionSequence.h"
#include "settings/RemoteConfiguration.h"
#include "tests/app/FakeTexts.h"
#include "tests/config/DownloadArea.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/PlainWindowState.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/token/SimulatedToken.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kSerial = QStringLiteral("SEQ0001");

// Records which of the later steps ran; the configuration steps answer as the test says.
class InsertionSequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        token.create(kSerial, QStringLiteral("1234"), QStringLiteral("5678"));
        token.insert(kSerial);
        window.update([](WindowStateData& state) {
            state.tickerColours = TickerColours{0x111111, 0x222222, 0x333333};
            state.downloadBase = QStringLiteral("https://updates.test/download/tokenV1/");
        });
    }

    InsertionSteps steps(bool downloaded, int synchronisation, bool network = true) {
        InsertionSteps s;
        s.downloadConfiguration = [downloaded](QString& text, std::stop_token) {
            text = QStringLiteral("ID06=...");
            return downloaded;
        };
        s.applyConfiguration = [this, synchronisation](const QString&) {
            ++applied;
            return synchronisation;
        };
        s.synchroniseToken = [this](std::stop_token) { ++synchronised; };
        s.networkConnected = [network] { return network; };
        s.startAutomaticUpdateCheck = [this](const QString& base) { updateChecks << base; };
        return s;
    }

    // A self-signed certificate with its key on the token, ending in `days`.
    void importCertificate(const QString& commonName, int days) {
        const QString key = work.filePath(commonName + QStringLiteral(".key"));
        const QString certificate = work.filePath(commonName + QStringLiteral(".pem"));
        QProcess openssl;
        openssl.start(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
             QStringLiteral("/CN=") + commonName, QStringLiteral("-days"), QString::number(days),
             QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
        ASSERT_TRUE(openssl.waitForFinished(60000));
        ASSERT_EQ(openssl.exitCode(), 0);
        token.run({QStringLiteral("import"), kSerial, QStringLiteral("--cert"), certificate,
                   QStringLiteral("--key"), key});
    }

    void run(InsertionSteps s, const std::stop_token& stop = {}) {
        InsertionSequence sequence(window, std::move(s));
        sequence.run(stop);
    }

    QTemporaryDir work;
    SimulatedToken token;
    PlainWindowState window;
    int applied = 0;
    int synchronised = 0;
    QStringList updateChecks;
};

TEST_F(InsertionSequenceTest, SynchronisationOnRunsTheWholeSequence) {
    run(steps(true, 1));
    const WindowStateData state = window.snapshot();
    EXPECT_TRUE(state.tokenEmpty);
    EXPECT_TRUE(state.serviceFeatures);
    EXPECT_EQ(state.tickerColours.left, 0x0000FFu);
    EXPECT_EQ(state.tickerColours.right, 0x29298Eu);
    EXPECT_EQ(state.tickerColours.text, 0xFFFFFFu);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(synchronised, 1);
    EXPECT_EQ(updateChecks, QStringList{QStringLiteral("https://updates.test/download/tokenV1/")});
    EXPECT_EQ(window.operations(), QStringList{QStringLiteral("buildNavigationTree")});
}

TEST_F(InsertionSequenceTest, SynchronisationOffTurnsTheServiceItemsOffAndRestartsTheTicker) {
    run(steps(true, 0));
    EXPECT_FALSE(window.snapshot().serviceFeatures);
    EXPECT_EQ(synchronised, 0);
    EXPECT_EQ(updateChecks.size(), 1);
    EXPECT_EQ(window.operations(), (QStringList{QStringLiteral("buildNavigationTree"),
                                                QStringLiteral("restartTicker")}));

    // A later file that switches the synchronisation on runs it, but the items stay off.
    run(steps(true, 1));
    EXPECT_EQ(synchronised, 1);
    EXPECT_FALSE(window.snapshot().serviceFeatures);
}

TEST_F(InsertionSequenceTest, FailedDownloadStillSynchronisesAndEndsThere) {
    run(steps(false, 1));
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(synchronised, 1);
    EXPECT_TRUE(updateChecks.isEmpty());
    EXPECT_TRUE(window.snapshot().serviceFeatures);
}

// The window closed while the file was on its way: the transfer was cut short, and nothing
// else starts.
TEST_F(InsertionSequenceTest, StopDuringTheDownloadEndsTheSequence) {
    std::stop_source closing;
    InsertionSteps s = steps(false, 1);
    s.downloadConfiguration = [&closing](QString&, std::stop_token stop) {
        closing.request_stop();
        return !stop.stop_requested();
    };
    run(std::move(s), closing.get_token());
    EXPECT_EQ(synchronised, 0);
    EXPECT_TRUE(updateChecks.isEmpty());
}

TEST_F(InsertionSequenceTest, NoNetworkNoUpdateCheck) {
    run(steps(true, 1, false));
    EXPECT_TRUE(updateChecks.isEmpty());
}

TEST_F(InsertionSequenceTest, TokenGoneBeforeTheListingCountsAsEmpty) {
    window.update([](WindowStateData& state) { state.tokenEmpty = false; });
    token.remove(kSerial);
    run(steps(true, 1));
    EXPECT_TRUE(window.snapshot().tokenEmpty);
    EXPECT_EQ(synchronised, 1);
}

TEST_F(InsertionSequenceTest, CertificateOnTheTokenMakesItNotEmpty) {
    importCertificate(QStringLiteral("Holder"), 30);
    run(steps(true, 1));
    EXPECT_FALSE(window.snapshot().tokenEmpty);
}

// The installed reminder on real certificates of the token: the one that ends in ten days is
// named, the one that ends in sixty is not, and the next insertion that day names nothing.
TEST_F(InsertionSequenceTest, CertificateEndingInTenDaysIsNamedOnceADay) {
    SettingsTestSupport::TemporaryHome home;
    importCertificate(QStringLiteral("Ten days"), 10);
    importCertificate(QStringLiteral("Sixty days"), 60);
    ScriptedDialogs dialogs;
    const auto withReminder = [&] {
        InsertionSteps s = steps(true, 1);
        s.remindOfExpiry = [&dialogs](const std::vector<TokenCertificate>& certificates) {
            return ExpiryReminders::remind(dialogs, fakeText, certificates, true,
                                           QDateTime::currentDateTime(), 30);
        };
        return s;
    };
    run(withReminder());
    run(withReminder());
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].text.contains(QStringLiteral("Ten days, valid to ")));
    EXPECT_FALSE(dialogs.messages()[0].text.contains(QStringLiteral("Sixty days")));
}

// The reminder comes last, whatever became of the configuration, with the certificates the token
// holds by then; the renewal opens only when the holder asked for it.
TEST_F(InsertionSequenceTest, ReminderComesLastAndOpensTheRenewalOnlyWhenAsked) {
    for (const bool downloaded : {true, false}) {
        for (const bool renew : {true, false}) {
            std::vector<int> order;
            int renewals = 0;
            InsertionSteps s = steps(downloaded, 1);
            s.synchroniseToken = [&order](std::stop_token) { order.push_back(1); };
            s.remindOfExpiry = [&order, renew](const std::vector<TokenCertificate>& certificates) {
                EXPECT_TRUE(certificates.empty());
                order.push_back(2);
                return renew;
            };
            s.openRenewal = [&renewals] { ++renewals; };
            run(std::move(s));
            EXPECT_EQ(order, (std::vector<int>{1, 2}));
            EXPECT_EQ(renewals, renew ? 1 : 0);
        }
    }
}

TEST_F(InsertionSequenceTest, NoReminderOnceStopped) {
    std::stop_source closing;
    InsertionSteps s = steps(true, 1);
    s.synchroniseToken = [&closing](std::stop_token) { closing.request_stop(); };
    bool reminded = false;
    s.remindOfExpiry = [&reminded](const std::vector<TokenCertificate>&) {
        reminded = true;
        return true;
    };
    run(std::move(s), closing.get_token());
    EXPECT_FALSE(reminded);
}

// The same sequence against the testbed's download area.
class InsertionWithDownloadArea : public InsertionSequenceTest {
protected:
    void runAgainst(const DownloadArea& area) {
        ASSERT_TRUE(area.started()) << area.failure().toStdString();
        auto configuration =
            std::make_shared<RemoteConfiguration>(area.downloadBase(), DownloadArea::caBundle());
        HttpLimits limits;
        limits.connect = std::chrono::seconds(5);
        limits.stall = std::chrono::seconds(3);
        limits.total = std::chrono::seconds(10);
        configuration->setTimeLimits(limits);
        InsertionSteps s = steps(true, 0);
        s.downloadConfiguration = [configuration](QString& text, std::stop_token) {
            return configuration->downloadConfiguration(text);
        };
        s.applyConfiguration = [this](const QString& text) {
            ++applied;
            return applyConfiguration(text, window);
        };
        run(std::move(s));
    }
};

TEST_F(InsertionWithDownloadArea, FileWithSynchronisationOffIsApplied) {
    DownloadArea area;
    area.putFile(QString::fromLatin1(RemoteConfiguration::kFileName),
                 QByteArrayLiteral("ID04=Xin chào\r\nID06=0\r\n"));
    runAgainst(area);
    const WindowStateData state = window.snapshot();
    EXPECT_EQ(state.tickerText, QStringLiteral("Xin chào"));
    EXPECT_FALSE(state.serviceFeatures);
    EXPECT_EQ(synchronised, 0);
    EXPECT_EQ(updateChecks.size(), 1);
}

TEST_F(InsertionWithDownloadArea, ServerErrorPageIsAFileWithoutKeys) {
    DownloadArea area({QStringLiteral("--mode"), QStringLiteral("error")});
    runAgainst(area);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(synchronised, 0);
    EXPECT_FALSE(window.snapshot().serviceFeatures);
}

struct FailureCase {
    const char* name;
    QStringList options;
};

// Printed into the test's name, so it must not be the raw bytes of the case.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class FailingDownloadArea : public InsertionWithDownloadArea,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingDownloadArea, SynchronisesWithoutConfiguration) {
    DownloadArea area(GetParam().options);
    area.putFile(QString::fromLatin1(RemoteConfiguration::kFileName),
                 QByteArrayLiteral("ID06=0\n"));
    runAgainst(area);
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(synchronised, 1);
    EXPECT_TRUE(updateChecks.isEmpty());
    EXPECT_TRUE(window.snapshot().serviceFeatures);
}

INSTANTIATE_TEST_SUITE_P(
    Download, FailingDownloadArea,
    ::testing::Values(
        FailureCase{"ClosedConnection", {QStringLiteral("--mode"), QStringLiteral("fail")}},
        FailureCase{"Hang", {QStringLiteral("--mode"), QStringLiteral("hang")}},
        FailureCase{"UntrustedCertificate",
                    {QStringLiteral("--certificate"), QStringLiteral("server-untrusted")}},
        FailureCase{"WrongHost",
                    {QStringLiteral("--certificate"), QStringLiteral("server-wronghost")}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
