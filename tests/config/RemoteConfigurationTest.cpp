#include "settings/RemoteConfiguration.h"

#include "tests/support/PlainWindowState.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct ParseCase {
    const char* name;
    const char* file;  // UTF-8
    int synchronisation;
    std::optional<QString> tickerText;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseConfiguration : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseConfiguration, ReadsTheSwitchAndTheTickerText) {
    const ParseCase& c = GetParam();
    const ConfigurationValues values = parseConfiguration(QString::fromUtf8(c.file));
    EXPECT_EQ(values.synchronisation, c.synchronisation);
    EXPECT_EQ(values.tickerText, c.tickerText);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ParseConfiguration,
    ::testing::Values(
        ParseCase{"SwitchOn", "ID06=1\n", 1, std::nullopt},
        ParseCase{"SwitchOff", "ID06=0\n", 0, std::nullopt},
        ParseCase{"SwitchNotANumber", "ID06=yes\n", 0, std::nullopt},
        ParseCase{"SwitchAbsent", "ID04=News\n", 0, QStringLiteral("News")},
        ParseCase{"SwitchWithTrailingText", "ID06= 12 (on)\n", 12, std::nullopt},
        ParseCase{"SwitchNegative", "ID06=-1\n", -1, std::nullopt},
        ParseCase{"SwitchBeyondInt", "ID06=99999999999999999999\n", INT_MAX, std::nullopt},
        ParseCase{"CrLfLosesTheCr", "ID06=1\r\nID04=News\r\n", 1, QStringLiteral("News")},
        ParseCase{"LastLineWithoutLf", "ID06=1\nID04=Last line", 1, QStringLiteral("Last line")},
        ParseCase{"FirstOccurrenceCounts", "ID04=first\nID06=0\nID04=second\nID06=1\n", 0,
                  QStringLiteral("first")},
        ParseCase{"BlanksTrimmedInsideKept", "ID04= \t two  words \t\r\n", 0,
                  QStringLiteral("two  words")},
        ParseCase{"EmptyValue", "ID04=\r\nID06=1\n", 1, QString()},
        ParseCase{"KeyFoundInsideALine", "# old: XID04=hidden\nID04=shown\n", 0,
                  QStringLiteral("hidden")},
        ParseCase{"Vietnamese", "ID04=Chào mừng quý khách đến với Norvane\nID06=1\n", 1,
                  QStringLiteral("Chào mừng quý khách đến với Norvane")},
        ParseCase{"ErrorPage", "<html><body><h1>Internal Server Error</h1></body></html>", 0,
                  std::nullopt},
        ParseCase{"Empty", "", 0, std::nullopt}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ApplyConfiguration, WritesEveryKeyAndShowsTheHomePageAddress) {
    PlainWindowState window;
    const int sync =
        applyConfiguration(QStringLiteral("ID04=Ticker\r\nID05=https://news.example/\r\nID06=1\r\n"
                                          "ID07=https://ws.example/TokenService/TokenWS\r\n"
                                          "ID08=https://updates.example/download/tokenV1/\r\n"
                                          "ID09=https://home.example/\r\n"),
                           window);
    EXPECT_EQ(sync, 1);
    const WindowStateData state = window.snapshot();
    EXPECT_EQ(state.tickerText, QStringLiteral("Ticker"));
    EXPECT_EQ(state.tickerAddress, QStringLiteral("https://news.example/"));
    EXPECT_EQ(state.serviceUrl, QByteArray("https://ws.example/TokenService/TokenWS"));
    EXPECT_EQ(state.downloadBase, QStringLiteral("https://updates.example/download/tokenV1/"));
    EXPECT_EQ(state.aboutUrl, QStringLiteral("https://home.example/"));
    EXPECT_EQ(window.operations(), QStringList{QStringLiteral("showAboutUrl")});
}

TEST(ApplyConfiguration, AbsentKeysLeaveTheWindowAlone) {
    PlainWindowState window;
    window.update([](WindowStateData& s) {
        s.tickerText = QStringLiteral("old text");
        s.tickerAddress = QStringLiteral("old address");
        s.serviceUrl = "https://old/TokenService/TokenWS";
        s.downloadBase = QStringLiteral("https://old/download/tokenV1/");
        s.aboutUrl = QStringLiteral("https://old/");
        s.serviceFeatures = true;
    });
    const WindowStateData before = window.snapshot();

    EXPECT_EQ(applyConfiguration(QStringLiteral("ID06=0\nID99=unknown\n"), window), 0);

    const WindowStateData after = window.snapshot();
    EXPECT_EQ(after.tickerText, before.tickerText);
    EXPECT_EQ(after.tickerAddress, before.tickerAddress);
    EXPECT_EQ(after.serviceUrl, before.serviceUrl);
    EXPECT_EQ(after.downloadBase, before.downloadBase);
    EXPECT_EQ(after.aboutUrl, before.aboutUrl);
    // Turning the service features off is the insertion sequence's decision, on the result.
    EXPECT_TRUE(after.serviceFeatures);
    EXPECT_TRUE(window.operations().isEmpty());
}

TEST(ApplyConfiguration, EmptyValuesAreAppliedAsEmptyText) {
    PlainWindowState window;
    window.update([](WindowStateData& s) {
        s.tickerText = QStringLiteral("old text");
        s.aboutUrl = QStringLiteral("https://old/");
    });
    applyConfiguration(QStringLiteral("ID04=\nID09=  \n"), window);
    EXPECT_TRUE(window.snapshot().tickerText.isEmpty());
    EXPECT_TRUE(window.snapshot().aboutUrl.isEmpty());
    EXPECT_EQ(window.operations(), QStringList{QStringLiteral("showAboutUrl")});
}

TEST(RemoteConfiguration, FileComesFromTheBuiltInBaseWithTwoSlashes) {
    const RemoteConfiguration configuration(
        QStringLiteral("https://dl.example:8443/download/tokenV1/"), QString());
    EXPECT_EQ(configuration.configurationAddress(),
              QStringLiteral("https://dl.example:8443/download/tokenV1//norvane_dov11_v1_mgr.cfg"));
}

}  // namespace
