/*
 * Checks three text conversions, each against a table of inputs and expected results: command
 * words to token states and back, sticker colours to numbers, and certificate subjects to the
 * service's spelling.
 */
#include "sync/CertificateReport.h"
#include "sync/StickerColour.h"
#include "sync/TokenState.h"

#include <gtest/gtest.h>

namespace {

TEST(TokenState, WordsAndNumbersBothWaysWithoutRegardToCase) {
    const std::pair<const char*, int> words[] = {
        {"INITIALIZE", 0},    {"PERMANENT_INITIALZED", 1},
        {"LOCK", 2},          {"UNLOCK", 3},
        {"CHANGE_SOPIN", 4},  {"LOST", 5},
        {"RE_OPERATION", 6},  {"DELETE_REVOKED_CERT", 7},
        {"ISSUE", 8},         {"RENEWAL", 9},
        {"CHANGE_INFO", 10},  {"REISSUE", 11},
        {"COMPENSATION", 12}, {"REVOKE", 13},
    };
    for (const auto& [word, number] : words) {
        const auto state = static_cast<TokenState>(number);
        EXPECT_EQ(TokenStateWords::word(state), QString::fromLatin1(word));
        EXPECT_EQ(TokenStateWords::state(QString::fromLatin1(word)), state);
        EXPECT_EQ(TokenStateWords::state(QString::fromLatin1(word).toLower()), state);
    }
    for (const char* other : {"", "PERMANENT_INITIALIZED", "LOCK ", "unknown"}) {
        EXPECT_EQ(TokenStateWords::state(QString::fromLatin1(other)), TokenState::None) << other;
    }
    EXPECT_TRUE(TokenStateWords::word(TokenState::None).isEmpty());
}

// Three digits are doubled and red ends up in the lowest byte: F0A becomes FF00AA and then
// 0xAA00FF, and 123456 becomes 0x563412. Other lengths, signs and blanks give no colour.
TEST(StickerColour, ThreeOrSixDigitsWithOrWithoutHash) {
    const std::pair<const char*, std::optional<quint32>> cases[] = {
        {"#F0A", 0xAA00FFu},       {"F0A", 0xAA00FFu},      {"#FF00AA", 0xAA00FFu},
        {"ff00aa", 0xAA00FFu},     {"#123456", 0x563412u},  {"000", 0x000000u},
        {"", std::nullopt},        {"#", std::nullopt},     {"#FFFF", std::nullopt},
        {"#GG0000", std::nullopt}, {"##FFF", std::nullopt}, {"#1234567", std::nullopt},
        {" FFF", std::nullopt},    {"+FF", std::nullopt},
    };
    for (const auto& [text, colour] : cases) {
        EXPECT_EQ(parseStickerColour(QString::fromLatin1(text)), colour) << text;
    }
}

// Outer quotes go and a doubled quote inside them becomes a single one. S turns into ST, Phone
// into telephoneNumber, and an OID loses its prefix.
TEST(CertificateReport, SubjectTakesTheServicesSpelling) {
    const std::pair<const char*, const char*> cases[] = {
        {"CN=\"Nguyen, Van A\", O=Cong ty", "CN=Nguyen, Van A, O=Cong ty"},
        {"CN=Holder, S=Ha Noi, C=VN", "CN=Holder, ST=Ha Noi, C=VN"},
        {"CN=A, Phone=0900, OID.0.9.2342.19200300.100.1.1=MST:1",
         "CN=A, telephoneNumber=0900, "
         "0.9.2342.19200300.100.1.1=MST:1"},
        {"CN=\"Say \"\"hi\"\"\", O=X", "CN=Say \"hi\", O=X"},
    };
    for (const auto& [platform, service] : cases) {
        EXPECT_EQ(CertificateReport::normalisedSubject(QString::fromUtf8(platform)),
                  QString::fromUtf8(service))
            << platform;
    }
}

}  // namespace
