/*
 * Runs two tables of example strings through the version comparison and the version file check,
 * one test for each. The first table passes the program's own version as text and the downloaded
 * one as raw bytes, and expects an order or the side that could not be read. The second asks only
 * for a yes or no.
 */
#include "update/VersionCompare.h"

#include <gtest/gtest.h>

namespace {

using VersionCompare::Order;

struct Case {
    const char* own;
    const char* downloaded;
    Order expected;
};

TEST(VersionCompareTest, ComparesPartByPartAndRefusesWhatIsNotAVersion) {
    const Case cases[] = {
        {"1.0.23.1102", "1.0.24.0", Order::Newer},
        {"1.0.23.1102", "1.0.23.1103", Order::Newer},
        {"1.0.23.1102", "1.0.23.1102", Order::Same},
        {"1.0.23.1102", "1.0.23.1101", Order::Older},
        {"1.0.23.1102", "1.0.3.9999", Order::Older},
        // A line end after the number makes the last part no number.
        {"1.0.23.1102", "1.0.24.0\n", Order::DownloadedUnreadable},
        {"1.0.23.1102", "1.0.24.0\r\n", Order::DownloadedUnreadable},
        // Missing parts count as 0, so do empty ones; leading zeros change nothing.
        {"1.0", "1.0.0.0", Order::Same},
        {"1.0", "1.0.0.1", Order::Newer},
        {"1.0.23.1102", "1..24.0", Order::Newer},
        {"1.0.23.1102", "01.00.023.01102", Order::Same},
        // Numbers longer than any integer still compare.
        {"1.0.23.1102", "1.0.99999999999999999999999.0", Order::Newer},
        {"1.0.99999999999999999999999.0", "1.0.99999999999999999999998.9", Order::Older},
        {"1.0.23.1102", "1.0.23.1102.1", Order::DownloadedUnreadable},
        {"1.0.23.1102", "", Order::DownloadedUnreadable},
        {"1.0.23.1102", "-1.0.24.0", Order::DownloadedUnreadable},
        {"1.0.23.1102", " 1.0.24.0", Order::DownloadedUnreadable},
        {"", "1.0.24.0", Order::OwnUnreadable},
        {"1.0.x", "1.0.24.0", Order::OwnUnreadable},
        {"1.0.2.3.4", "1.0.24.0", Order::OwnUnreadable},
    };
    for (const Case& each : cases) {
        // Both strings go into the failure message because every row shares this one check.
        EXPECT_EQ(
            VersionCompare::compare(QString::fromLatin1(each.own), QByteArray(each.downloaded)),
            each.expected)
            << each.own << " against " << each.downloaded;
    }
    // A zero byte inside the text is no digit.
    EXPECT_EQ(VersionCompare::compare(QStringLiteral("1.0"), QByteArray("1.0.24.0\0", 9)),
              Order::DownloadedUnreadable);
}

TEST(VersionCompareTest, AVersionFileHoldsDotZeroDotAfterItsFirstCharacter) {
    // The position of ".0." decides, not the digits: "10.0.1" has it at index 2 and passes, ".0.1"
    // has it at index 0 and fails, and "1.0" lacks the second dot. "x.0." passes although it is no
    // version, so this check is much looser than compare.
    const std::pair<const char*, bool> cases[] = {
        {"1.0.24.0", true}, {"10.0.1", true}, {"2.1.0.5", true}, {".0.1", false},
        {"1.2.3.4", false}, {"", false},      {"1.0", false},    {"x.0.", true},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(VersionCompare::looksLikeVersion(QByteArray(text)), expected) << text;
    }
}

}  // namespace
