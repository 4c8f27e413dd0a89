/*
 * Checks how the raw PKCS#11 token structure is turned into the texts of the information page. Its
 * character fields have a fixed size, are padded with blanks and carry no terminator, so the tests
 * dwell on full fields, blanks at either end and an embedded NUL. The numbers are checked for
 * their sums, including counts that the token marks as unavailable.
 */
#include "pages/TokenInfoValues.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct LabelCase {
    const char* name;
    QByteArray bytes;  // the field's content, blank-padded to 32 bytes
    QString shown;
};

void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << c.name;
}

class TokenLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(TokenLabel, FollowsTheFieldRules) {
    // Keeps the copy below from running past the 32-byte field.
    ASSERT_LE(GetParam().bytes.size(), 32);
    CK_UTF8CHAR field[32];
    // The blanks come first, so whatever the copy leaves uncovered is padding, as in a real
    // token's answer. An empty case therefore becomes 32 blanks.
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, GetParam().bytes.constData(), size_t(GetParam().bytes.size()));
    EXPECT_EQ(tokenLabelText(field), GetParam().shown);
}

// The limit lies between 31 and 32 characters: 31 leave one blank of padding and are shown, 32
// without a blank give an empty text. The NUL case passes its length, 12, because a conversion
// from the plain literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Labels, TokenLabel,
    ::testing::Values(
        LabelCase{"TrailingBlanksRemoved", "My token", QStringLiteral("My token")},
        LabelCase{"AllBlanksKeepOne", "", QStringLiteral(" ")},
        LabelCase{"LeadingBlanksKept", "  indented", QStringLiteral("  indented")},
        LabelCase{"ThirtyOneCharactersFit", QByteArray(31, 'A'), QString(31, u'A')},
        LabelCase{"ThirtyTwoBytesWithoutBlanksShownEmpty", QByteArray(32, 'A'), QString()},
        // 32 bytes of UTF-8 but only 23 characters: it fits.
        LabelCase{"MultiByteCharactersCountAsOne", "Khóa của Nguyễn Văn Đức",
                  QStringLiteral("Khóa của Nguyễn Văn Đức")},
        LabelCase{"NulEndsTheText", QByteArray("Token\0hidden", 12), QStringLiteral("Token")}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

// A valid token description that the tests alter one aspect at a time. The serial number's 16
// bytes are written in full, blanks on both sides included, and leave no room for a NUL.
CK_TOKEN_INFO sampleInfo() {
    CK_TOKEN_INFO info{};
    std::memset(info.label, ' ', sizeof info.label);
    std::memcpy(info.label, "Holder", 6);
    std::memcpy(info.serialNumber, "  SN00012345    ", 16);
    info.ulTotalPublicMemory = 32768;
    info.ulTotalPrivateMemory = 32768;
    info.ulFreePublicMemory = 30000;
    info.ulFreePrivateMemory = 1000;
    info.ulMaxPinLen = 16;
    info.ulMinPinLen = 6;
    info.hardwareVersion = {1, 12};
    info.firmwareVersion = {2, 5};
    return info;
}

TEST(TokenInfoValues, ShowsTheEightValues) {
    // Memory is the sum of public and private: 32768 + 32768 = 65536 in total and 30000 + 1000 =
    // 31000 free. The serial number loses its blanks on both sides, and version {1, 12} reads
    // "1.12", with the minor part as a plain decimal.
    const TokenInfoValues values = tokenInfoValues(sampleInfo());
    EXPECT_EQ(values.label, QStringLiteral("Holder"));
    EXPECT_EQ(values.serialNumber, QStringLiteral("SN00012345"));
    EXPECT_EQ(values.totalMemory, QStringLiteral("65536"));
    EXPECT_EQ(values.freeMemory, QStringLiteral("31000"));
    EXPECT_EQ(values.maxPinLength, QStringLiteral("16"));
    EXPECT_EQ(values.minPinLength, QStringLiteral("6"));
    EXPECT_EQ(values.hardwareVersion, QStringLiteral("1.12"));
    EXPECT_EQ(values.firmwareVersion, QStringLiteral("2.5"));
}

TEST(TokenInfoValues, SerialNumberIsTheFirstSixteenCharacters) {
    CK_TOKEN_INFO info = sampleInfo();
    // Fills the field to its last byte, so a reader looking for a terminator would run on into the
    // structure's next fields.
    std::memcpy(info.serialNumber, "ABCDEFGHIJKLMNOP", 16);
    EXPECT_EQ(tokenInfoValues(info).serialNumber, QStringLiteral("ABCDEFGHIJKLMNOP"));
}

TEST(TokenInfoValues, UnavailableMemoryCountsAreAddedAsTheyCome) {
    CK_TOKEN_INFO info = sampleInfo();
    // This constant has all bits set, which reads as -1 when signed. The sums are therefore -1 +
    // -1 = -2 and 1000 - 1 = 999, and the page shows them like any other count.
    info.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulFreePublicMemory = 1000;
    info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    const TokenInfoValues values = tokenInfoValues(info);
    EXPECT_EQ(values.totalMemory, QStringLiteral("-2"));
    EXPECT_EQ(values.freeMemory, QStringLiteral("999"));
}

}  // namespace
