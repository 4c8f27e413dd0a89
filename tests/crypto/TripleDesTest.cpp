#include "crypto/TripleDes.h"

#include "tests/crypto/QtPrinting.h"

#include <gtest/gtest.h>

namespace {

const QByteArray kKey = QByteArrayLiteral("0123456789ABCDEF");

QByteArray hex(const char* digits) {
    return QByteArray::fromHex(digits);
}

// Vectors from `openssl enc -des-ede-ecb -K 30313233343536373839414243444546`.
TEST(TripleDes, MatchesTwoKeyEdeOfAnotherImplementation) {
    EXPECT_EQ(TripleDes::encrypt("Norvane!", kKey), hex("8652f5f29b5a0082abba5c4a2333f843"));
    // No input still gets a whole block of padding: eight bytes of value 8.
    EXPECT_EQ(TripleDes::encrypt("", kKey), hex("abba5c4a2333f843"));
}

TEST(TripleDes, DecryptRemovesPaddingByItsLastByte) {
    for (int length = 0; length <= 17; ++length) {
        const QByteArray plain(length, 'x');
        const std::optional<QByteArray> sealed = TripleDes::encrypt(plain, kKey);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), (length / 8 + 1) * 8);
        EXPECT_EQ(TripleDes::decrypt(*sealed, kKey), plain) << length;
    }
}

// A ciphertext whose last plain byte is the given value: the padding block is cut off.
QByteArray sealedEndingWith(char last) {
    QByteArray plain(16, 'p');
    plain.back() = last;
    return TripleDes::encrypt(plain, kKey)->left(16);
}

TEST(TripleDes, PaddingJudgedByLastByteOnly) {
    EXPECT_FALSE(TripleDes::decrypt(sealedEndingWith(0), kKey));
    EXPECT_FALSE(TripleDes::decrypt(sealedEndingWith(9), kKey));
    EXPECT_FALSE(TripleDes::decrypt(sealedEndingWith(char(0xff)), kKey));
    // The other padding bytes are not looked at.
    EXPECT_EQ(TripleDes::decrypt(sealedEndingWith(3), kKey), QByteArray(13, 'p'));
    EXPECT_EQ(TripleDes::decrypt(sealedEndingWith(8), kKey), QByteArray(8, 'p'));
}

TEST(TripleDes, RefusesBadLengthsAndKeys) {
    const QByteArray sealed = *TripleDes::encrypt("0123456789", kKey);
    EXPECT_FALSE(TripleDes::decrypt(sealed.left(15), kKey));
    EXPECT_FALSE(TripleDes::decrypt(sealed + 'x', kKey));
    EXPECT_FALSE(TripleDes::decrypt("", kKey));
    EXPECT_FALSE(TripleDes::decrypt(sealed, kKey.left(15)));
    EXPECT_FALSE(TripleDes::encrypt("x", kKey + 'x'));
}

}  // namespace
