/*
 * Checks the listing, deleting and installing functions of TokenObjects against a simulated token,
 * with CryptoProvider used to put key pairs on it. Before a fixture test runs, a token is created
 * and inserted, a session is opened and the user is logged in. A typical test then stores a key
 * pair, has the test authority issue a certificate to it and installs that as text or as a file.
 * Outcomes are judged twice, by the returned code and by listing the token again through the same
 * context. The last two tests need no token and only parse certificates in memory.
 */
#include "token/CryptoProvider.h"
#include "token/TokenObjects.h"

#include "tests/token/SimulatedToken.h"
#include "tests/token/TestCertificates.h"

#include <QFile>
#include <QTemporaryDir>

#include <openssl/x509v3.h>

namespace {

// Token creation and login both take the PIN from here, so the two always agree.
const QByteArray kPin("11112222");
const QByteArray kSoPin("99998888");

// A key pair made in software and stored on the token, with the software half kept for issuing
// certificates to it.
struct TokenKey {
    // Name the provider gave the pair on import; the tests look up the keys and their certificates
    // by it.
    QByteArray container;
    EvpPkeyPtr key;
};

// Encodes the key as unencrypted PKCS#8 DER, the form importPrivateKey is given. The key must hold
// its private half.
QByteArray pkcs8Of(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    // Because der is null, OpenSSL allocates the buffer itself, which is why it has to be released
    // with OPENSSL_free.
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    PKCS8_PRIV_KEY_INFO_free(info);
    // This constructor copies the bytes, so the OpenSSL buffer can be freed before returning.
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

// Keeps the order of the listing, so a comparison also checks the order in which certificates come
// back.
QStringList commonNames(const std::vector<TokenCertificate>& certificates) {
    QStringList names;
    for (const auto& entry : certificates) {
        names << entry.commonName;
    }
    return names;
}

class TokenObjectsTest : public ::testing::Test {
protected:
    // The order is fixed: a session needs an inserted token, and login needs the session. A failed
    // ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        token.create(QStringLiteral("OBJ0001"), QString::fromLatin1(kPin),
                     QString::fromLatin1(kSoPin), 5,
                     {QStringLiteral("--memory"), QStringLiteral("262144")});
        token.insert(QStringLiteral("OBJ0001"));
        ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
        ASSERT_EQ(context.loginUser(kPin), CKR_OK);
    }

    // Generates the pair in software and imports it, so the caller still has the key for issuing
    // certificates. The checks are EXPECT because ASSERT cannot be used in a function that returns
    // a value; after a failed import the container name may be empty.
    TokenKey storeKeyPair() {
        TokenKey pair{QByteArray(), EvpPkeyPtr(EVP_RSA_gen(1024))};
        // The provider is not handed the fixture's context, yet what it stores must show up in
        // listings made through that context.
        CryptoProvider provider;
        const ImportedPrivateKey imported = provider.importPrivateKey(pkcs8Of(pair.key.get()));
        EXPECT_EQ(imported.code, ImportKeyResult::Done);
        EXPECT_FALSE(imported.containerName.isEmpty());
        pair.container = imported.containerName;
        return pair;
    }

    // A certificate issued to the key and installed on the token with it.
    X509Ptr install(const TokenKey& pair, long serial, const QString& commonName) {
        // The certificate is returned so that a test can go on using it; callers that ignore it
        // simply let it be freed.
        X509Ptr certificate = authority.issue(pair.key.get(), serial, commonName);
        EXPECT_EQ(TokenObjects::installCertificateText(context, pemWithCrLf(certificate.get())),
                  InstallResult::Installed);
        return certificate;
    }

    // Drops the result code, so a token without certificates, which answers NoCertificate, appears
    // here as an empty vector.
    std::vector<TokenCertificate> certificates() {
        std::vector<TokenCertificate> out;
        TokenObjects::listCertificates(context, out);
        return out;
    }

    // Gives one container name per public key object, so two objects under the same name appear as
    // two equal entries.
    std::vector<QByteArray> publicKeys() {
        std::vector<QByteArray> names;
        TokenObjects::listPublicKeys(context, names);
        return names;
    }

    std::vector<QByteArray> privateKeys() {
        std::vector<QByteArray> names;
        TokenObjects::listPrivateKeys(context, names);
        return names;
    }

    // Writes a file in a private directory and hands out its path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        // Writing to an existing name replaces the old content. The QFile destructor closes the
        // file on return, so the bytes are on disk before the caller uses the path.
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Members are destroyed in reverse order, so the context goes before the token its session was
    // opened on.
    SimulatedToken token;
    TokenContext context;
    TestAuthority authority;
    QTemporaryDir files;
};

TEST_F(TokenObjectsTest, EmptyTokenListsNothing) {
    std::vector<TokenCertificate> certificates;
    std::vector<QByteArray> names;
    EXPECT_EQ(TokenObjects::listCertificates(context, certificates),
              TokenObjectResult::NoCertificate);
    EXPECT_EQ(TokenObjects::listPublicKeys(context, names), TokenObjectResult::NoPublicKey);
    EXPECT_EQ(TokenObjects::listPrivateKeys(context, names), TokenObjectResult::NoPrivateKey);
    // On a token without keys, deleting by name reports the missing kind of key.
    EXPECT_EQ(TokenObjects::deletePublicKey("none", context), TokenObjectResult::NoPublicKey);
    EXPECT_EQ(TokenObjects::deletePrivateKey("none", context), TokenObjectResult::NoPrivateKey);
    // Deleting certificates is different: finding nothing is still Ok. Other tests use this to
    // clear the token at the start of a round, even when nothing has been installed yet.
    EXPECT_EQ(TokenObjects::deleteCertificate("none", context), TokenObjectResult::Ok);
}

TEST_F(TokenObjectsTest, ListsOnlyTheFirstTwentyCertificates) {
    const TokenKey pair = storeKeyPair();
    // All 22 certificates go to one key and differ by serial and name, so they share a container
    // without replacing one another.
    for (int i = 1; i <= 22; ++i) {
        install(pair, i, QStringLiteral("Holder %1").arg(i));
    }
    std::vector<TokenCertificate> listed;
    // The listing stops at 20 and still answers Ok: Holder 21 and Holder 22 are left out without
    // any sign in the result code.
    ASSERT_EQ(TokenObjects::listCertificates(context, listed), TokenObjectResult::Ok);
    ASSERT_EQ(listed.size(), 20u);
    QStringList expected;
    // The expected names run in order of installation, so the two that are missing must be the
    // latest ones.
    for (int i = 1; i <= 20; ++i) {
        expected << QStringLiteral("Holder %1").arg(i);
    }
    EXPECT_EQ(commonNames(listed), expected);
    for (const auto& entry : listed) {
        EXPECT_EQ(entry.containerName, pair.container);
        EXPECT_NE(entry.certificate, nullptr);
    }
    // The keys are listed once, however many certificates share their container.
    EXPECT_EQ(publicKeys(), std::vector<QByteArray>{pair.container});
    EXPECT_EQ(privateKeys(), std::vector<QByteArray>{pair.container});
}

TEST_F(TokenObjectsTest, DeletionByContainerDestroysTheFirstMatchOnly) {
    // Two public keys under one container name, which the provider itself never makes.
    EvpPkeyPtr key(EVP_RSA_gen(1024));
    // OpenSSL allocates the number because n starts as null, so it has to be freed once its bytes
    // are copied out.
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key.get(), "n", &n);
    // A 1024-bit modulus takes 128 bytes. BN_bn2bin writes it big-endian without a leading zero,
    // the form CKA_MODULUS expects.
    QByteArray modulus(BN_num_bytes(n), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char*>(modulus.data()));
    BN_free(n);
    for (int i = 0; i < 2; ++i) {
        CK_OBJECT_CLASS objectClass = CKO_PUBLIC_KEY;
        CK_KEY_TYPE keyType = CKK_RSA;
        CK_BBOOL onToken = CK_TRUE;
        // Big-endian 01 00 01 is 65537, the public exponent EVP_RSA_gen uses.
        unsigned char exponent[] = {1, 0, 1};
        // The array has five bytes with its terminator; the template gives a length of 4, so the
        // stored name is just the letters.
        char twin[] = "twin";
        CK_ATTRIBUTE attributes[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                                     {CKA_KEY_TYPE, &keyType, sizeof keyType},
                                     {CKA_TOKEN, &onToken, sizeof onToken},
                                     {CKA_MODULUS, modulus.data(), CK_ULONG(modulus.size())},
                                     {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                                     {CKA_CONTAINER_NAME, twin, 4}};
        CK_OBJECT_HANDLE handle = 0;
        // The object is created directly through the PKCS#11 function list, bypassing the
        // provider. The 6 must match the number of entries in attributes.
        ASSERT_EQ(context.call([&](CK_FUNCTION_LIST& f) {
            return f.C_CreateObject(context.session(), attributes, 6, &handle);
        }),
                  CKR_OK);
    }
    // A third public key under another name shows that the deletions below leave unrelated keys
    // alone.
    const TokenKey other = storeKeyPair();

    // A name that matches nothing still gives Ok here, since the token does hold public keys; on
    // the empty token the same miss gave NoPublicKey.
    EXPECT_EQ(TokenObjects::deletePublicKey("TWIN", context), TokenObjectResult::Ok);
    EXPECT_EQ(publicKeys().size(), 3u);  // names are compared with case
    // One object goes per call: the list shrinks from twin, twin, other to twin, other and then to
    // other alone.
    EXPECT_EQ(TokenObjects::deletePublicKey("twin", context), TokenObjectResult::Ok);
    EXPECT_EQ(publicKeys(), (std::vector<QByteArray>{"twin", other.container}));
    EXPECT_EQ(TokenObjects::deletePublicKey("twin", context), TokenObjectResult::Ok);
    EXPECT_EQ(publicKeys(), std::vector<QByteArray>{other.container});
    EXPECT_EQ(privateKeys(), std::vector<QByteArray>{other.container});
}

TEST_F(TokenObjectsTest, EveryTextFormOfACertificateInstalls) {
    const TokenKey pair = storeKeyPair();
    X509Ptr certificate = authority.issue(pair.key.get(), 7, QStringLiteral("Text Holder"));
    const QString pem = pemWithCrLf(certificate.get());
    // Base64 of the DER on a single line, with neither markers nor line breaks.
    const QString bare = QString::fromLatin1(derOf(certificate.get()).toBase64());
    // The fourth form breaks the body after 100 characters rather than at the usual PEM width, so
    // line length must not matter. In the last one, text ahead of the BEGIN marker makes the whole
    // input unacceptable.
    const QString forms[] = {
        pem,
        QString(pem).remove(u'\r'),
        bare,
        bare.left(100) + QStringLiteral("\r\n") + bare.mid(100) + QStringLiteral("\n"),
        QStringLiteral("garbage before the marker\n") + pem,
    };
    for (const QString& form : forms) {
        SCOPED_TRACE(form.left(40).toStdString());
        // Clears what the previous round installed, so the count below can come from this form
        // alone.
        TokenObjects::deleteCertificate(pair.container, context);
        ASSERT_TRUE(certificates().empty());
        // The first letter is enough to tell the forms apart: PEM starts with a dash, and a DER
        // sequence starts with byte 30 hex, whose top six bits are 12, the Base64 letter M.
        const InstallResult expected =
            form.startsWith(u'g') ? InstallResult::NotACertificate : InstallResult::Installed;
        EXPECT_EQ(TokenObjects::installCertificateText(context, form), expected);
        EXPECT_EQ(certificates().size(), expected == InstallResult::Installed ? 1u : 0u);
    }
    // Installing it again leaves one object.
    EXPECT_EQ(TokenObjects::installCertificateText(context, bare), InstallResult::Installed);
    // The last round of the loop left the token empty, so the bare text was a fresh installation.
    // The PEM text holds the same certificate and must not add a second object.
    EXPECT_EQ(TokenObjects::installCertificateText(context, pem), InstallResult::Installed);
    const auto listed = certificates();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].commonName, QStringLiteral("Text Holder"));
    EXPECT_EQ(listed[0].containerName, pair.container);
}

TEST_F(TokenObjectsTest, InstallsFromCertificateFiles) {
    const TokenKey pair = storeKeyPair();
    X509Ptr certificate = authority.issue(pair.key.get(), 8, QStringLiteral("File Holder"));
    const QByteArray der = derOf(certificate.get());
    const QByteArray pem = pemWithCrLf(certificate.get()).toLatin1();
    const QDir dir(files.path());
    // A directory with an accepted ending passes the check of the name and fails only when it is
    // opened.
    dir.mkdir(QStringLiteral("folder.cer"));
    // DER and PEM content are both accepted, and the ending is matched without regard to case. The
    // files are all written while this table is built, before the first round.
    struct Case {
        QString path;
        InstallResult result;
    } cases[] = {
        {writeFile(QStringLiteral("holder.cer"), der), InstallResult::Installed},
        {writeFile(QStringLiteral("HOLDER.CER"), pem), InstallResult::Installed},
        // The name alone refuses it: the file is never opened, so a missing one gives 1 too.
        {writeFile(QStringLiteral("holder.crt"), der), InstallResult::NotACertificate},
        {files.filePath(QStringLiteral("missing.crt")), InstallResult::NotACertificate},
        {files.filePath(QStringLiteral("missing.cer")), InstallResult::CannotOpen},
        {files.filePath(QStringLiteral("folder.cer")), InstallResult::CannotOpen},
        {writeFile(QStringLiteral("text.cer"), "not a certificate"),
         InstallResult::NotACertificate},
        {writeFile(QStringLiteral("empty.cer"), QByteArray()), InstallResult::NotACertificate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Without this, a certificate left from an earlier case would be counted in a case that
        // must install nothing.
        TokenObjects::deleteCertificate(pair.container, context);
        EXPECT_EQ(TokenObjects::installCertificateFile(c.path, context), c.result);
        EXPECT_EQ(certificates().size(), c.result == InstallResult::Installed ? 1u : 0u);
    }
}

TEST_F(TokenObjectsTest, CertificateForAKeyNotOnTheTokenIsRefused) {
    // The temporary key lives until the end of the full expression, so issue can still use it. Its
    // private half is never stored on the token.
    X509Ptr stranger(
        authority.issue(EvpPkeyPtr(EVP_RSA_gen(1024)).get(), 9, QStringLiteral("Stranger")));
    const QString path = writeFile(QStringLiteral("stranger.cer"), derOf(stranger.get()));
    // First with no key at all on the token, then beside a key pair that is not its own.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The same refusal has two codes: the text route answers NotACertificate, while the file
        // route says that no key accepted the certificate.
        EXPECT_EQ(TokenObjects::installCertificateText(context, pemWithCrLf(stranger.get())),
                  InstallResult::NotACertificate);
        EXPECT_EQ(TokenObjects::installCertificateFile(path, context),
                  InstallResult::NoKeyAccepted);
        EXPECT_TRUE(certificates().empty());
        // Runs at the end of the round, so round 0 sees no keys, round 1 sees one pair, and two
        // pairs are there after the loop.
        storeKeyPair();
    }
    CryptoProvider provider;
    // The loop has left key pairs on the token, so front() has an element. An existing container
    // with a different key is told apart from a name that does not exist.
    EXPECT_EQ(provider.placeCertificate(publicKeys().front(), stranger.get()),
              PlaceCertificateResult::OtherKey);
    EXPECT_EQ(provider.placeCertificate("no such container", stranger.get()),
              PlaceCertificateResult::NoContainer);
}

TEST_F(TokenObjectsTest, FailingKeySearchGivesItsCode) {
    const TokenKey pair = storeKeyPair();
    X509Ptr certificate = authority.issue(pair.key.get(), 10, QStringLiteral("Holder"));
    const QString text = pemWithCrLf(certificate.get());
    const QString path = writeFile(QStringLiteral("holder.cer"), derOf(certificate.get()));
    // Key pair, certificate and file are prepared before this point, so the fault strikes the
    // install calls and not the setup. The star applies the rule to every call of the named
    // function.
    token.run({QStringLiteral("faults"), QStringLiteral("C_FindObjectsInit:*=0x5")});
    EXPECT_EQ(TokenObjects::installCertificateText(context, text), InstallResult::SearchFailed);
    EXPECT_EQ(TokenObjects::installCertificateFile(path, context), InstallResult::SearchFailed);
    // The new plan replaces the old one: the search has to start normally again for the failure to
    // come from fetching results, which has its own code.
    token.run({QStringLiteral("faults"), QStringLiteral("C_FindObjects:*=0x5")});
    EXPECT_EQ(TokenObjects::installCertificateText(context, text), InstallResult::FindFailed);
    EXPECT_EQ(TokenObjects::installCertificateFile(path, context), InstallResult::FindFailed);
    token.run({QStringLiteral("faults"), QStringLiteral("--clear")});
    // With the faults cleared the same file installs, so the failures above came from the faults
    // and not from the certificate.
    EXPECT_EQ(TokenObjects::installCertificateFile(path, context), InstallResult::Installed);
}

// A certificate padded out with a comment extension to exactly the given DER size.
X509Ptr certificateOfSize(const TestAuthority& authority, EVP_PKEY* key, int size) {
    // Starts with a guess and corrects it by the size still missing. For a target of 3000 the
    // comment starts at 1500; if that gives 2000 bytes, it grows by 1000 to 2500, and the next
    // certificate should fit.
    int comment = size / 2;
    // DER length fields widen as content grows, so a correction can miss by a few bytes and need
    // another round. The limit ends the search if the exact size is never hit.
    for (int attempt = 0; attempt < 8; ++attempt) {
        X509Ptr certificate = authority.issue(key, 11, QStringLiteral("Large Holder"), comment);
        // With a null output pointer i2d_X509 only measures the encoding.
        const int length = i2d_X509(certificate.get(), nullptr);
        if (length == size) {
            return certificate;
        }
        comment += size - length;
    }
    ADD_FAILURE() << "no certificate of " << size << " bytes";
    return nullptr;
}

TEST_F(TokenObjectsTest, CertificatesLargerThanTheBufferAreRefused) {
    const TokenKey pair = storeKeyPair();
    // The limit applies to the DER bytes: the PEM text of a certificate at the limit is about a
    // third longer and is still accepted.
    for (const int size : {kMaxCertificateBytes, kMaxCertificateBytes + 1}) {
        SCOPED_TRACE(size);
        X509Ptr certificate = certificateOfSize(authority, pair.key.get(), size);
        ASSERT_NE(certificate, nullptr);
        const InstallResult expected = size <= kMaxCertificateBytes
                                           ? InstallResult::Installed
                                           : InstallResult::NotACertificate;
        // Both routes must start without the certificate, or the second would merely repeat an
        // installation.
        TokenObjects::deleteCertificate(pair.container, context);
        EXPECT_EQ(TokenObjects::installCertificateText(context, pemWithCrLf(certificate.get())),
                  expected);
        TokenObjects::deleteCertificate(pair.container, context);
        // A file of exactly the buffer size carries no terminator; one byte more is cut off.
        const QString path = writeFile(QStringLiteral("large.cer"), derOf(certificate.get()));
        EXPECT_EQ(TokenObjects::installCertificateFile(path, context), expected);
        EXPECT_EQ(certificates().size(), expected == InstallResult::Installed ? 1u : 0u);
    }
}

TEST_F(TokenObjectsTest, RemovingAReplacedCertificateKeepsASharedKeyPair) {
    const TokenKey shared = storeKeyPair();
    install(shared, 0x10, QStringLiteral("Old"));
    install(shared, 0x11, QStringLiteral("Renewed with the same key"));

    // The serial is given as hex text: 0x10 is written 10, not 16. The keys stay because the
    // renewed certificate still uses their container.
    EXPECT_EQ(TokenObjects::removeCertificateBySerial(QStringLiteral("10"), context),
              TokenObjectResult::Ok);
    EXPECT_EQ(commonNames(certificates()),
              QStringList{QStringLiteral("Renewed with the same key")});
    EXPECT_EQ(publicKeys(), std::vector<QByteArray>{shared.container});
    EXPECT_EQ(privateKeys(), std::vector<QByteArray>{shared.container});
}

TEST_F(TokenObjectsTest, RemovingAReplacedCertificateTakesItsOwnKeyPair) {
    const TokenKey old = storeKeyPair();
    const TokenKey renewed = storeKeyPair();
    install(old, 0xAB, QStringLiteral("Old"));  // DER content 00 AB: the serial text is "00AB"
    install(renewed, 0x12, QStringLiteral("New"));

    // Serials are compared as text, so AB without its leading zeros finds nothing.
    EXPECT_EQ(TokenObjects::removeCertificateBySerial(QStringLiteral("AB"), context),
              TokenObjectResult::NoCertificate);
    // Letter case does not matter for serials, unlike container names. With no other certificate
    // on the old container, its key pair goes too.
    EXPECT_EQ(TokenObjects::removeCertificateBySerial(QStringLiteral("00ab"), context),
              TokenObjectResult::Ok);
    EXPECT_EQ(commonNames(certificates()), QStringList{QStringLiteral("New")});
    EXPECT_EQ(publicKeys(), std::vector<QByteArray>{renewed.container});
    EXPECT_EQ(privateKeys(), std::vector<QByteArray>{renewed.container});
    EXPECT_EQ(TokenObjects::removeCertificateBySerial(QStringLiteral("00AB"), context),
              TokenObjectResult::NoCertificate);
}

TEST(CertificateSerialText, IsTheIntegerContentInHex) {
    TestAuthority authority;
    EvpPkeyPtr key(EVP_RSA_gen(1024));
    // DER integers are signed, so a value whose top bit is set gets a zero byte in front: 0x7f
    // stays 7F, but 0x80 becomes 0080. 0x1234ab needs none, as its first byte is 12.
    struct Case {
        long serial;
        const char* text;
    } cases[] = {{1, "01"}, {0x7f, "7F"}, {0x80, "0080"}, {0x1234ab, "1234AB"}};
    for (const Case& c : cases) {
        X509Ptr certificate = authority.issue(key.get(), c.serial, QStringLiteral("x"));
        EXPECT_EQ(TokenObjects::serialNumberText(certificate.get()), QLatin1StringView(c.text));
    }
}

TEST(CertificateTextParser, RefusesDamagedInput) {
    TestAuthority authority;
    X509Ptr certificate =
        authority.issue(EvpPkeyPtr(EVP_RSA_gen(1024)).get(), 5, QStringLiteral("Parser"));
    const QByteArray der = derOf(certificate.get());
    const QString bare = QString::fromLatin1(der.toBase64());
    const QString pem = pemWithCrLf(certificate.get());
    QString damaged = bare;
    // Both edits must fall inside the text. 300 characters stand for 225 bytes of DER, fewer than
    // a certificate for a 1024-bit key takes.
    damaged[200] = u'*';
    QString padded = bare;
    padded.insert(300, QStringLiteral("=="));
    // Padding may follow the complete body but not interrupt it: an equals sign and more text at
    // the end are tolerated, while padding at position 300 leaves just 225 bytes ahead of it and
    // is refused.
    struct Case {
        const char* what;
        QString text;
        bool parses;
    } cases[] = {
        {"bare", bare, true},
        {"pem", pem, true},
        {"trailing text after the body", bare + QStringLiteral("=\nrest"), true},
        {"character outside the alphabet", damaged, false},
        {"padding in the middle", padded, false},
        {"truncated", bare.left(bare.size() / 2), false},
        {"end marker first", QStringLiteral("-----END CERTIFICATE-----") + bare, false},
        {"empty", QString(), false},
        {"only markers", QStringLiteral("-----BEGIN CERTIFICATE-----\r\n-----END CERTIFICATE-----"),
         false},
        {"oversized", QString::fromLatin1(QByteArray(kMaxCertificateBytes + 10, 'A')), false},
        {"non-Latin characters", QStringLiteral("MIIB\u1EA0\u00E9"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TokenObjects::certificateFromText(c.text) != nullptr, c.parses);
    }
    // One function takes both DER and PEM bytes. DER that is a single byte short is refused rather
    // than read in part.
    EXPECT_NE(TokenObjects::certificateFromFileBytes(der), nullptr);
    EXPECT_NE(TokenObjects::certificateFromFileBytes(pem.toLatin1()), nullptr);
    EXPECT_EQ(TokenObjects::certificateFromFileBytes(der.left(der.size() - 1)), nullptr);
    EXPECT_EQ(TokenObjects::certificateFromFileBytes(QByteArray()), nullptr);
}

}  // namespace
