#include "crypto/Sealing.h"

#include "crypto/Base64Text.h"
#include "crypto/TripleDes.h"
#include "tests/crypto/QtPrinting.h"
#include "tests/crypto/TestPki.h"

#include <QDateTime>
#include <QStringList>

#include <openssl/rsa.h>

#include <gtest/gtest.h>

namespace {

const QByteArray kKey = QByteArrayLiteral("0123456789ABCDEF");

QString sealedText(const QByteArray& plain, const QByteArray& key = kKey) {
    return Base64Text::encode(*TripleDes::encrypt(plain, key));
}

QByteArray decoded(const QString& base64) {
    return Base64Text::decode(base64).value_or(QByteArray("<not base64>"));
}

// ---- wrapText / unwrapText

// "123456789" and the complement of its standard CRC-32 (0xCBF43926), least significant first.
const QByteArray kCheckedText = QByteArrayLiteral("123456789\xd9\xc6\x0b\x34");

TEST(UnwrapText, AcceptsTextWithCheckValueAndKeepsTheCheckBytes) {
    const QString text = Sealing::unwrapText(sealedText(kCheckedText), kKey);
    EXPECT_TRUE(text.startsWith(QStringLiteral("123456789"))) << text.toStdString();
    EXPECT_EQ(text.size(), 9 + 4);  // each check byte is one character (or its replacement)
}

TEST(UnwrapText, RefusesBrokenInput) {
    QByteArray badCheck = kCheckedText;
    badCheck.back() = char(badCheck.back() ^ 1);
    EXPECT_EQ(Sealing::unwrapText(sealedText(badCheck), kKey), QString());
    EXPECT_EQ(Sealing::unwrapText(sealedText(kCheckedText), "FEDCBA9876543210"), QString());
    EXPECT_EQ(Sealing::unwrapText(QStringLiteral("not base64!"), kKey), QString());
    EXPECT_EQ(Sealing::unwrapText(QString(), kKey), QString());
    const QByteArray sealed = decoded(sealedText(kCheckedText));
    EXPECT_EQ(Sealing::unwrapText(Base64Text::encode(sealed.left(15)), kKey), QString());
}

TEST(UnwrapText, RefusesMoreThan128Bytes) {
    // text, "#", ten digits of time, four check bytes, padding
    const QString fits = Sealing::wrapText(QString(108, u'a'), kKey);
    const QString tooLong = Sealing::wrapText(QString(116, u'a'), kKey);
    ASSERT_EQ(decoded(fits).size(), 128);
    ASSERT_EQ(decoded(tooLong).size(), 136);
    EXPECT_TRUE(Sealing::unwrapText(fits, kKey).startsWith(QString(108, u'a') + u'#'));
    EXPECT_EQ(Sealing::unwrapText(tooLong, kKey), QString());
}

TEST(WrapText, RoundTripGivesTextHashTimeAndCheckBytes) {
    for (const QString& input :
         {QStringLiteral("A1B2C3D4E5F60718"), QStringLiteral("Mã mở khóa"), QString()}) {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QString wrapped = Sealing::wrapText(input, kKey);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        EXPECT_FALSE(wrapped.contains(u'\n'));
        const QString text = Sealing::unwrapText(wrapped, kKey);
        bool timeFound = false;
        for (qint64 t = before; t <= after; ++t) {
            const QString expected = input + u'#' + QString::number(t);
            timeFound |= text.startsWith(expected) && text.size() - expected.size() <= 4 &&
                         text.size() - expected.size() >= 1;
        }
        EXPECT_TRUE(timeFound) << text.toStdString();
    }
}

TEST(WrapText, AnyChangedCiphertextByteFailsToUnwrap) {
    const QByteArray sealed = decoded(Sealing::wrapText(QStringLiteral("0123456789ABCDEF"), kKey));
    for (qsizetype i = 0; i < sealed.size(); ++i) {
        QByteArray changed = sealed;
        changed[i] = char(changed[i] ^ 0x20);
        EXPECT_EQ(Sealing::unwrapText(Base64Text::encode(changed), kKey), QString()) << i;
    }
}

// ---- unwrapPin

QString sealedPin(const QByteArray& pin, const QByteArray& prefix = "CMD-17#") {
    const QByteArray inner = sealedText(pin).toLatin1();
    return sealedText(prefix + inner);
}

TEST(UnwrapPin, OpensBothLayers) {
    EXPECT_EQ(Sealing::unwrapPin(sealedPin("12345678"), 64, kKey), QByteArray("12345678"));
    // Only the first "#" separates the prefix; the prefix may be empty.
    EXPECT_EQ(Sealing::unwrapPin(sealedPin("4321", "#"), 128, kKey), QByteArray("4321"));
    // Bytes after a zero byte are not part of the PIN.
    EXPECT_EQ(Sealing::unwrapPin(sealedPin(QByteArray("1234\0junk", 9)), 64, kKey),
              QByteArray("1234"));
}

TEST(UnwrapPin, RefusesBrokenInput) {
    const QByteArray innerOf72Bytes = QByteArray(64, '7');  // 72 bytes once padded
    EXPECT_EQ(Sealing::unwrapPin(sealedPin(innerOf72Bytes), 128, kKey), innerOf72Bytes);
    EXPECT_FALSE(Sealing::unwrapPin(sealedPin(innerOf72Bytes), 64, kKey));
    EXPECT_FALSE(Sealing::unwrapPin(sealedText("no hash sign here"), 64, kKey));
    EXPECT_FALSE(Sealing::unwrapPin(sealedText("prefix#not base64!"), 64, kKey));
    EXPECT_FALSE(Sealing::unwrapPin(sealedText("prefix#"), 64, kKey));
    EXPECT_FALSE(Sealing::unwrapPin(sealedText("prefix#" + QByteArray(128, 'A')), 128, kKey));
    EXPECT_FALSE(Sealing::unwrapPin(QStringLiteral("%%%"), 64, kKey));
    EXPECT_FALSE(Sealing::unwrapPin(sealedPin("1234"), 64, "FEDCBA9876543210"));
}

// ---- RSA: encryptForService / decryptWithClientKey

class ServiceKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key = TestPki::sharedRsaKey();
        certificate = TestPki::makeCertificate(key, nullptr).release();
        container = TestPki::makePkcs12(key, certificate, "client-secret");
    }
    static void TearDownTestSuite() { X509_free(certificate); }

    static QString bytesAsBase64(qsizetype count) {
        QByteArray bytes(count, '\0');
        for (qsizetype i = 0; i < count; ++i) {
            bytes[i] = char(i * 7);
        }
        return Base64Text::encode(bytes);
    }

    static inline EVP_PKEY* key = nullptr;
    static inline X509* certificate = nullptr;
    static inline QByteArray container;
};

TEST_F(ServiceKeys, EncryptsInBlocksOfKeySizeLessEleven) {
    const QByteArray der = TestPki::derOf(certificate);
    EXPECT_EQ(decoded(Sealing::encryptForService(bytesAsBase64(245), der)).size(), 256);
    EXPECT_EQ(decoded(Sealing::encryptForService(bytesAsBase64(246), der)).size(), 512);
    EXPECT_EQ(decoded(Sealing::encryptForService(bytesAsBase64(1), der)).size(), 256);
}

TEST_F(ServiceKeys, EachBlockDecryptsWithThePrivateKey) {
    const QString plain = bytesAsBase64(246);
    const QByteArray sealed =
        decoded(Sealing::encryptForService(plain, TestPki::pemOf(certificate)));
    ASSERT_EQ(sealed.size(), 512);
    // Decrypt block by block outside the code under test.
    QByteArray opened;
    for (int at = 0; at < sealed.size(); at += 256) {
        EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
        ASSERT_EQ(EVP_PKEY_decrypt_init(context.get()), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING), 1);
        unsigned char block[256];
        size_t length = sizeof block;
        ASSERT_EQ(
            EVP_PKEY_decrypt(context.get(), block, &length,
                             reinterpret_cast<const unsigned char*>(sealed.constData() + at), 256),
            1);
        opened.append(reinterpret_cast<const char*>(block), qsizetype(length));
    }
    EXPECT_EQ(opened.size(), 246);
    EXPECT_EQ(Base64Text::encode(opened), plain);
}

TEST_F(ServiceKeys, ClientKeyOpensWhatWasSealedForIt) {
    const QString plain = bytesAsBase64(600);
    const QString sealed = Sealing::encryptForService(plain, TestPki::derOf(certificate));
    const QString opened = Sealing::decryptWithClientKey(sealed, container, "client-secret");
    EXPECT_EQ(decoded(opened), decoded(plain));
    // Lines of 64 characters, each ended by CR LF.
    const QStringList lines = opened.split(QStringLiteral("\r\n"));
    ASSERT_GT(lines.size(), 2);
    EXPECT_EQ(lines.back(), QString());
    for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].size(), 64);
    }
    EXPECT_EQ(opened.count(u'\n'), lines.size() - 1);
}

TEST_F(ServiceKeys, EncryptForServiceAcceptsPemArmouredInput) {
    const QString armoured = QStringLiteral("-----BEGIN PRIVATE KEY-----\r\n") +
                             bytesAsBase64(100) +
                             QStringLiteral("\r\n-----END PRIVATE KEY-----\r\n");
    const QString sealed = Sealing::encryptForService(armoured, TestPki::derOf(certificate));
    EXPECT_EQ(decoded(Sealing::decryptWithClientKey(sealed, container, "client-secret")),
              decoded(bytesAsBase64(100)));
}

TEST_F(ServiceKeys, EncryptForServiceFailsEmpty) {
    const QByteArray der = TestPki::derOf(certificate);
    EXPECT_EQ(Sealing::encryptForService(QString(), der), QString());
    EXPECT_EQ(Sealing::encryptForService(QStringLiteral("*not base64*"), der), QString());
    EXPECT_EQ(Sealing::encryptForService(bytesAsBase64(10), der.left(der.size() / 2)), QString());
    EXPECT_EQ(Sealing::encryptForService(bytesAsBase64(10), QByteArray()), QString());
    const EvpPkeyPtr ecKey = TestPki::makeEcKey();
    const X509Ptr ecCertificate = TestPki::makeCertificate(ecKey.get(), nullptr);
    EXPECT_EQ(Sealing::encryptForService(bytesAsBase64(10), TestPki::derOf(ecCertificate.get())),
              QString());
}

TEST_F(ServiceKeys, DecryptWithClientKeyFailsEmpty) {
    const QString oneBlock =
        Sealing::encryptForService(bytesAsBase64(20), TestPki::derOf(certificate));
    ASSERT_NE(Sealing::decryptWithClientKey(oneBlock, container, "client-secret"), QString());
    EXPECT_EQ(Sealing::decryptWithClientKey(oneBlock, container, "wrong"), QString());
    EXPECT_EQ(Sealing::decryptWithClientKey(bytesAsBase64(300), container, "client-secret"),
              QString());
    // Whole blocks that were not sealed for this key fail the padding check.
    EXPECT_EQ(Sealing::decryptWithClientKey(bytesAsBase64(256), container, "client-secret"),
              QString());
    EXPECT_EQ(Sealing::decryptWithClientKey(oneBlock, container.left(100), "client-secret"),
              QString());
    EXPECT_EQ(Sealing::decryptWithClientKey(QStringLiteral("!!"), container, "client-secret"),
              QString());
}

// ---- decryptWithKeyText

TEST(DecryptWithKeyText, UsesTheFirstSixteenCharactersAsKey) {
    // In practice the key text is itself base64 with a line break, as decryptWithClientKey gives.
    const QString keyText = QStringLiteral("QUJDREVGR0hJSktMTU5PUA==\r\n");
    const QByteArray privateKey(300, 'k');
    const QString sealed = sealedText(privateKey, "QUJDREVGR0hJSktM");
    const QString opened = Sealing::decryptWithKeyText(sealed, keyText);
    EXPECT_EQ(opened, Base64Text::encodeWithLineBreaks(privateKey));
    EXPECT_EQ(Sealing::decryptWithKeyText(sealed, keyText.left(15)), QString());
    EXPECT_EQ(Sealing::decryptWithKeyText(sealed, QStringLiteral("QUJDREVGR0hJSktN")), QString());
}

}  // namespace
