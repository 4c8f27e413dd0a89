#include "crypto/Base64Text.h"

#include "tests/crypto/QtPrinting.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Text, DecodesAcrossWhiteSpaceAndRefusesDamage) {
    const struct {
        const char* text;
        std::optional<QByteArray> bytes;
    } cases[] = {
        {"", QByteArray()},
        {"QUJD", QByteArray("ABC")},
        {"QUI=", QByteArray("AB")},
        {"QQ==", QByteArray("A")},
        {" QU\r\nJD\tRA==\r\n", QByteArray("ABCD")},
        {"QUI", std::nullopt},       // padding left out
        {"QQ=", std::nullopt},       // padding cut short
        {"QQ==QUJD", std::nullopt},  // padding in the middle
        {"QUJ*", std::nullopt},      // outside the alphabet
        {"QU-_", std::nullopt},      // the URL alphabet is not this one
        {"QUJDé===", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64Text::decode(QString::fromUtf8(c.text)), c.bytes);
    }
}

TEST(Base64Text, ArmourLinesAreDroppedOnlyWhenAskedFor) {
    const QString armoured = QStringLiteral(
        "-----BEGIN PRIVATE KEY-----\r\nQUJD\r\nRA==\r\n-----END PRIVATE KEY-----\r\n");
    EXPECT_EQ(Base64Text::decodeArmoured(armoured), QByteArray("ABCD"));
    EXPECT_EQ(Base64Text::decodeArmoured(QStringLiteral("QUJD")), QByteArray("ABC"));
    EXPECT_EQ(Base64Text::decode(armoured), std::nullopt);
}

TEST(Base64Text, LineBreaksEvery64CharactersWithCrLf) {
    EXPECT_EQ(Base64Text::encodeWithLineBreaks(QByteArray()), QString());
    EXPECT_EQ(Base64Text::encodeWithLineBreaks(QByteArray("ABC")), QStringLiteral("QUJD\r\n"));
    const QString text = Base64Text::encodeWithLineBreaks(QByteArray(96, 'x'));  // 128 characters
    EXPECT_EQ(text.size(), 128 + 4);
    EXPECT_EQ(text.mid(64, 2), QStringLiteral("\r\n"));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    EXPECT_EQ(Base64Text::decode(text), QByteArray(96, 'x'));
    EXPECT_EQ(Base64Text::encode(QByteArray(96, 'x')).size(), 128);
}

}  // namespace
