/*
 * Tests the layers of a language file one by one and then together: Base64 text, Triple DES in ECB
 * mode, UTF-16LE text and the lookup of an entry by its key. decipher() undoes the first two and
 * gives an empty optional on failure, textOf() turns the plain bytes into a string, and lookup()
 * searches that string.
 */
#include "settings/LanguageFileDecoder.h"

#include "platform/LenientBase64.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace LanguageFileDecoder;
using SettingsTestSupport::encipherToBase64;
using SettingsTestSupport::kTestKey;
using SettingsTestSupport::languageFileOf;

// Low byte first: "A" becomes 41 00, and U+1EBF becomes BF 1E.
QByteArray utf16le(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Decoding stops without an error and keeps the whole bytes gathered so far. In "QU=JD" the two
// characters before the padding carry 12 bits, enough for one byte, "A"; the "JD" behind it is
// ignored.
TEST(LanguageFileBase64, StopsAtPaddingOrAnyCharacterOutsideTheAlphabet) {
    const struct {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"", ""},
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"QUI", "AB"},     // final group of 3 gives 2 bytes
        {"QQ", "A"},       // final group of 2 gives 1 byte
        {"QUJDR", "ABC"},  // a lone last character carries no whole byte
        {"QUJD\nRA==", "ABC"},
        {"QU=JD", "A"},
        {"QUJD RA==", "ABC"},
        {"-_-_", ""},  // the URL alphabet is not this one
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LenientBase64::decode(c.in), c.out) << c.in.constData();
    }
}

// The two cipher blocks are identical, as are the two plain blocks "12345678"; a mode that chains
// blocks would not give this result.
TEST(LanguageFileDecipher, IsTwoKeyTripleDesInEcbMode) {
    // Known answer for the key "T3stK1eyT3stK2ey" (K1 = first 8 bytes, K2 = last 8).
    const QByteArray file = QByteArray::fromHex("f6262bf356e067e6f6262bf356e067e6").toBase64();
    const auto plain = decipher(file, kTestKey);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, QByteArrayLiteral("1234567812345678"));  // each block on its own
}

// Blocks are 8 bytes, so 12 and 9 bytes both leave a remainder. The key must be there in full:
// neither an empty one nor the first 8 bytes alone will do.
TEST(LanguageFileDecipher, RefusesWhatIsNotWholeBlocksUnderAUsableKey) {
    EXPECT_FALSE(decipher(QByteArray(12, 'x').toBase64(), kTestKey)) << "partial block";
    EXPECT_FALSE(decipher(QByteArray(9, 'x').toBase64(), kTestKey)) << "one byte over";
    EXPECT_FALSE(decipher(languageFileOf(QStringLiteral("1= A")), QByteArray()));
    EXPECT_FALSE(decipher(languageFileOf(QStringLiteral("1= A")), kTestKey.left(8)));

    const auto empty = decipher(QByteArray(), kTestKey);
    ASSERT_TRUE(empty) << "a decoded length of 0 is whole blocks";
    EXPECT_TRUE(empty->isEmpty());
}

TEST(LanguageFileText, EndsAtTheFirstNulOfThePadding) {
    EXPECT_EQ(textOf(utf16le(QStringLiteral("90=Tiếng Việt")) + QByteArray(6, '\0')),
              QStringLiteral("90=Tiếng Việt"));
    // What follows the NUL is dropped even if it looks like a proper entry.
    EXPECT_EQ(textOf(utf16le(QStringLiteral("1=a")) + QByteArray(2, '\0') +
                     utf16le(QStringLiteral("2=b"))),
              QStringLiteral("1=a"));
    EXPECT_EQ(textOf(utf16le(QStringLiteral("ab")) + "c"), QStringLiteral("ab")) << "odd byte";
}

// The search is for plain text and takes no notice of where entries begin, so a short key can hit
// inside a longer one. The space in "306= " belongs to the key; looked up without it, the space
// becomes part of the value.
TEST(LanguageFileLookup, FindsTheFirstOccurrenceOfTheKeyAnywhere) {
    const QString text = QStringLiteral("12=twelve\r\n2=two\r\n306= Choose\r\n5=\r\n7=last");
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"12=", "twelve"},
        {"2=", "twelve"},  // "2=" occurs inside "12=" first
        {"306= ", "Choose"},
        {"306=", " Choose"},
        {"5=", ""},      // a key followed directly by CR LF
        {"7=", "last"},  // the last entry runs to the end of the text
        {"8=", ""},      // not there
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookup(text, QString::fromUtf8(c.key)), QString::fromUtf8(c.value)) << c.key;
    }
}

TEST(LanguageFileDecoding, AllLayersTogether) {
    const QString text = QStringLiteral("1= Thiết bị\r\n90=Norvane");
    const auto plain = decipher(languageFileOf(text), kTestKey);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size() % 8, 0);
    const QString store = textOf(*plain);
    EXPECT_EQ(lookup(store, QStringLiteral("1= ")), QStringLiteral("Thiết bị"));
    EXPECT_EQ(lookup(store, QStringLiteral("90=")), QStringLiteral("Norvane"));
    // Plain text made of zero bytes alone begins with the terminator, so it deciphers properly and
    // yields an empty text.
    EXPECT_EQ(textOf(*decipher(encipherToBase64(QByteArray(16, '\0')), kTestKey)), QString());
}

}  // namespace
