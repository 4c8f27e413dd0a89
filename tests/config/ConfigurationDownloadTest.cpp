#include "app/ConfigurationApply.h"
#include "settings/RemoteConfiguration.h"

#include "tests/config/DownloadArea.h"
#include "tests/support/PlainWindowState.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <functional>
#include <random>
#include <stop_token>
#include <thread>

namespace {

using namespace std::chrono_literals;

const QString kFileName = QString::fromLatin1(RemoteConfiguration::kFileName);

// Limits short enough that a server which misbehaves costs the test a second or two.
HttpLimits shortLimits() {
    HttpLimits limits;
    limits.connect = 3s;
    limits.stall = 1s;
    limits.total = 3s;
    return limits;
}

RemoteConfiguration configurationOf(const DownloadArea& area,
                                    const QString& caFile = DownloadArea::caBundle()) {
    RemoteConfiguration configuration(area.downloadBase(), caFile);
    configuration.setTimeLimits(shortLimits());
    return configuration;
}

#define ASSERT_STARTED(area) ASSERT_TRUE((area).started()) << (area).failure().toStdString()

struct FileCase {
    const char* name;
    QByteArray bytes;
    bool downloaded;
    int synchronisation;
    std::optional<QString> tickerText;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadedFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(DownloadedFile, IsReadWholeAndApplied) {
    const FileCase& c = GetParam();
    DownloadArea area;
    ASSERT_STARTED(area);
    area.putFile(kFileName, c.bytes);
    RemoteConfiguration configuration = configurationOf(area);

    QString text;
    ASSERT_EQ(configuration.downloadConfiguration(text), c.downloaded)
        << configuration.grab().errorText().toStdString();
    PlainWindowState window;
    window.update([](WindowStateData& s) { s.tickerText = QStringLiteral("unchanged"); });
    EXPECT_EQ(applyConfiguration(text, window), c.synchronisation);
    EXPECT_EQ(window.snapshot().tickerText, c.tickerText.value_or(QStringLiteral("unchanged")));
}

QByteArray randomBytes(int size) {
    std::mt19937 random(6);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes) {
        byte = char(random());
    }
    return bytes;
}

QByteArray fileOfSize(qsizetype size) {
    QByteArray bytes("ID06=1\nID04=padded\n");
    bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DownloadedFile,
    ::testing::Values(
        FileCase{"SwitchOnWithCrLf", "ID06=1\r\nID04=News\r\n", true, 1, QStringLiteral("News")},
        FileCase{"SwitchOff", "ID06=0\nID04=News\n", true, 0, QStringLiteral("News")},
        FileCase{"SwitchNotANumber", "ID06=on\n", true, 0, std::nullopt},
        FileCase{"SwitchAbsent", "ID04=News", true, 0, QStringLiteral("News")},
        FileCase{"ByteOrderMark", "\xEF\xBB\xBFID04=News\nID06=1\n", true, 1,
                 QStringLiteral("News")},
        FileCase{"ByteOrderMarkBeforeTheTicker", "\xEF\xBB\xBFID04=Tin tức\r\n", true, 0,
                 QStringLiteral("Tin tức")},
        FileCase{"VietnameseTicker",
                 "ID06=1\r\nID04=Chào mừng quý khách đến với dịch vụ chữ ký số\r\n", true, 1,
                 QStringLiteral("Chào mừng quý khách đến với dịch vụ chữ ký số")},
        FileCase{"KeyTwice", "ID04=first\nID04=second\n", true, 0, QStringLiteral("first")},
        FileCase{"Binary", randomBytes(64 * 1024), true, 0, std::nullopt},
        FileCase{"NulBeforeTheKeys", QByteArray("\0\0ID06=1\n", 9), true, 1, std::nullopt},
        FileCase{"ExactlyOneMebibyte", fileOfSize(1 << 20), true, 1, QStringLiteral("padded")},
        FileCase{"OverOneMebibyte", fileOfSize((1 << 20) + 1), false, 0, std::nullopt}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(ConfigurationDownload, AsksForTheFileAsDownloadConfig) {
    DownloadArea area;
    ASSERT_STARTED(area);
    area.putFile(kFileName, "ID06=1\n");
    RemoteConfiguration configuration = configurationOf(area);
    QString text;
    ASSERT_TRUE(configuration.downloadConfiguration(text));
    EXPECT_EQ(configuration.grab().statusCode(), 200);
    EXPECT_TRUE(configuration.grab().rawHeaders().startsWith("HTTP/1.1 200"));

    const QList<QVariantMap> requests = area.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0][QStringLiteral("method")], QStringLiteral("GET"));
    EXPECT_EQ(requests[0][QStringLiteral("path")],
              QStringLiteral("/download/tokenV1//norvane_dov11_v1_mgr.cfg"));
    EXPECT_EQ(requests[0][QStringLiteral("userAgent")], QStringLiteral("DownloadConfig"));
}

TEST(ConfigurationDownload, ServerErrorPageIsAFileWithoutKeys) {
    DownloadArea area({QStringLiteral("--mode"), QStringLiteral("error")});
    ASSERT_STARTED(area);
    RemoteConfiguration configuration = configurationOf(area);
    QString text;
    ASSERT_TRUE(configuration.downloadConfiguration(text));
    EXPECT_EQ(configuration.grab().statusCode(), 500);
    PlainWindowState window;
    EXPECT_EQ(applyConfiguration(text, window), 0);
    EXPECT_TRUE(window.operations().isEmpty());
}

TEST(ConfigurationDownload, MissingFileIsAFileWithoutKeys) {
    DownloadArea area;
    ASSERT_STARTED(area);
    RemoteConfiguration configuration = configurationOf(area);
    QString text;
    ASSERT_TRUE(configuration.downloadConfiguration(text));
    EXPECT_EQ(configuration.grab().statusCode(), 404);
    PlainWindowState window;
    EXPECT_EQ(applyConfiguration(text, window), 0);
}

struct FailureCase {
    const char* name;
    QStringList serverOptions;
    const char* reason;      // part of the error text
    bool reachable = false;  // the server does answer, only not with a usable file
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedDownload : public ::testing::TestWithParam<FailureCase> {};

// Each of these must end in a failure within the limits, never in a hang or a partial file.
TEST_P(FailedDownload, AnswersFailureWithAReason) {
    DownloadArea area(GetParam().serverOptions);
    ASSERT_STARTED(area);
    area.putFile(kFileName, QByteArray("ID06=1\nID04=") + QByteArray(200, 'x') + '\n');
    RemoteConfiguration configuration = configurationOf(area);
    QString text = QStringLiteral("left over");
    EXPECT_FALSE(configuration.downloadConfiguration(text));
    EXPECT_TRUE(text.isEmpty());
    // The reason shows the download failed for the case's own fault, not by accident.
    EXPECT_TRUE(configuration.grab().errorText().contains(QLatin1String(GetParam().reason)))
        << configuration.grab().errorText().toStdString();
    EXPECT_EQ(configuration.downloadAreaReachable(), GetParam().reachable);
}

QStringList certificate(const char* name) {
    return {QStringLiteral("--certificate"), QString::fromLatin1(name)};
}
QStringList mode(const char* name) {
    return {QStringLiteral("--mode"), QString::fromLatin1(name)};
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FailedDownload,
    ::testing::Values(
        FailureCase{"ExpiredCertificate", certificate("server-expired"), "expired"},
        FailureCase{"WrongHostCertificate", certificate("server-wronghost"), "host name"},
        FailureCase{"SelfSignedCertificate", certificate("server-selfsigned"), "self-signed"},
        FailureCase{"UntrustedCertificate", certificate("server-untrusted"), "certificate chain"},
        FailureCase{"ConnectionClosedWithoutAnswer", mode("fail"), "Empty reply"},
        FailureCase{"ServerNeverAnswers", mode("hang"), "too slow"},
        FailureCase{"EndlessAnswerWithoutLength", mode("endless"), "larger than 1048576", true},
        FailureCase{"RedirectToPlainHttp",
                    mode("redirect") + QStringList{QStringLiteral("--location"),
                                                   QStringLiteral("http://127.0.0.1:9/x.cfg")},
                    "\"http\""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(ConfigurationDownload, SlowAnswerIsCutAtTheTimeLimit) {
    DownloadArea area({QStringLiteral("--mode"), QStringLiteral("slow"), QStringLiteral("--piece"),
                       QStringLiteral("4"), QStringLiteral("--pause"), QStringLiteral("0.2")});
    ASSERT_STARTED(area);
    // 4 bytes every 0.2 s keeps the stall limit quiet; the file needs about 10 s in all.
    area.putFile(kFileName, QByteArray("ID06=1\n") + QByteArray(200, 'x'));
    RemoteConfiguration configuration = configurationOf(area);
    QString text;
    EXPECT_FALSE(configuration.downloadConfiguration(text));
    EXPECT_TRUE(text.isEmpty());
}

TEST(ConfigurationDownload, SlowAnswerWithinTheLimitsArrivesWhole) {
    DownloadArea area({QStringLiteral("--mode"), QStringLiteral("slow"), QStringLiteral("--piece"),
                       QStringLiteral("8"), QStringLiteral("--pause"), QStringLiteral("0.1")});
    ASSERT_STARTED(area);
    area.putFile(kFileName, "ID06=1\r\nID04=in pieces\r\n");
    RemoteConfiguration configuration = configurationOf(area);
    QString text;
    ASSERT_TRUE(configuration.downloadConfiguration(text));
    EXPECT_EQ(text, QStringLiteral("ID06=1\r\nID04=in pieces\r\n"));
}

TEST(ConfigurationDownload, TestAuthorityIsNotTrustedWithoutTheDeploymentsCaFile) {
    DownloadArea area;
    ASSERT_STARTED(area);
    area.putFile(kFileName, "ID06=1\n");
    RemoteConfiguration configuration = configurationOf(area, QString());
    QString text;
    EXPECT_FALSE(configuration.downloadConfiguration(text));
    EXPECT_FALSE(configuration.downloadAreaReachable());
}

TEST(ConfigurationDownload, NothingListeningFails) {
    RemoteConfiguration configuration(QStringLiteral("https://127.0.0.1:9/download/tokenV1/"),
                                      DownloadArea::caBundle());
    configuration.setTimeLimits(shortLimits());
    QString text;
    EXPECT_FALSE(configuration.downloadConfiguration(text));
    EXPECT_FALSE(configuration.downloadAreaReachable());
}

TEST(ConfigurationDownload, PlainHttpBaseIsRefused) {
    RemoteConfiguration configuration(QStringLiteral("http://127.0.0.1:9/download/tokenV1/"),
                                      QString());
    QString text;
    EXPECT_FALSE(configuration.downloadConfiguration(text));
}

TEST(ConfigurationDownload, RedirectToAnotherVerifiedServerIsFollowed) {
    DownloadArea target;
    ASSERT_STARTED(target);
    target.putFile(kFileName, "ID06=1\nID04=moved\n");
    DownloadArea area({QStringLiteral("--mode"), QStringLiteral("redirect"),
                       QStringLiteral("--location"), target.downloadBase() + kFileName});
    ASSERT_STARTED(area);
    RemoteConfiguration configuration = configurationOf(area);
    QString text;
    ASSERT_TRUE(configuration.downloadConfiguration(text));
    EXPECT_EQ(parseConfiguration(text).tickerText, QStringLiteral("moved"));
    EXPECT_EQ(configuration.grab().statusCode(), 200);
}

TEST(ConfigurationDownload, OptionLibcurlRefusesFailsTheDownloadBeforeAnythingIsSent) {
    DownloadArea area;
    ASSERT_STARTED(area);
    area.putFile(kFileName, "ID06=1\n");
    HttpRequest request;
    request.url = area.downloadBase() + kFileName;
    request.extraCaFile = DownloadArea::caBundle();
    // libcurl refuses a text option longer than 8 MB; without that option the request would go
    // out all the same.
    request.userAgent = QByteArray(9 * 1024 * 1024, 'a');

    const HttpResponse response = HttpDownload::get(request);

    EXPECT_FALSE(response.answered);
    EXPECT_TRUE(response.error.contains(QLatin1String("refused option")))
        << response.error.toStdString();
    EXPECT_TRUE(area.requests().isEmpty());
}

// The insertion sequence and the window give up on a download when the token goes or the program
// closes; the download must then end at once, not at the server's leisure.
TEST(ConfigurationDownload, StopEndsATransferTheServerNeverAnswers) {
    DownloadArea area({QStringLiteral("--mode"), QStringLiteral("hang")});
    ASSERT_STARTED(area);
    // The default limits: 20 seconds without a byte, 10 for the reachability test.
    RemoteConfiguration configuration(area.downloadBase(), DownloadArea::caBundle());
    struct Case {
        const char* name;
        std::function<bool(std::stop_token)> transfer;
    };
    const Case cases[] = {
        {"configuration download",
         [&configuration](std::stop_token stop) {
             QString text;
             return configuration.downloadConfiguration(text, std::move(stop));
         }},
        {"reachability test",
         [&configuration](std::stop_token stop) {
             return configuration.downloadAreaReachable(std::move(stop));
         }},
    };
    qsizetype seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        bool succeeded = true;
        std::thread transfer([&] { succeeded = c.transfer(stop.get_token()); });
        const QDeadlineTimer deadline(10000);
        while (area.requests().size() == seen && !deadline.hasExpired()) {
            QThread::msleep(10);
        }
        seen = area.requests().size();
        QElapsedTimer sinceStop;
        sinceStop.start();
        stop.request_stop();
        transfer.join();

        EXPECT_LT(sinceStop.elapsed(), 5000);
        EXPECT_FALSE(succeeded);
    }
    EXPECT_EQ(seen, 2) << "each transfer reached the server before it was stopped";
    EXPECT_TRUE(configuration.grab().errorText().contains(QLatin1String("cancelled")))
        << configuration.grab().errorText().toStdString();
}

TEST(DownloadAreaReachable, AsksForAFreshCopyAsAutoUpdateAgent) {
    DownloadArea area;
    ASSERT_STARTED(area);
    area.putFile(kFileName, "ID06=1\n");
    const RemoteConfiguration configuration = configurationOf(area);
    EXPECT_TRUE(configuration.downloadAreaReachable());

    const QList<QVariantMap> requests = area.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0][QStringLiteral("path")],
              QStringLiteral("/download/tokenV1/norvane_dov11_v1_mgr.cfg"));
    EXPECT_EQ(requests[0][QStringLiteral("userAgent")], QStringLiteral("AutoUpdateAgent"));
    EXPECT_EQ(requests[0][QStringLiteral("cacheControl")], QStringLiteral("no-cache"));
}

TEST(DownloadAreaReachable, AnErrorStatusStillCountsAsReachable) {
    DownloadArea area({QStringLiteral("--mode"), QStringLiteral("error")});
    ASSERT_STARTED(area);
    EXPECT_TRUE(configurationOf(area).downloadAreaReachable());
}

}  // namespace
