#include "settings/RemoteConfiguration.h"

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

TEST(RemoteConfiguration, FileComesFromTheBuiltInBaseWithTwoSlashes) {
    const RemoteConfiguration configuration(
        QStringLiteral("https://dl.example:8443/download/tokenV1/"), QString());
    EXPECT_EQ(configuration.configurationAddress(),
              QStringLiteral("https://dl.example:8443/download/tokenV1//norvane_dov11_v1_mgr.cfg"));
}

}  // namespace
