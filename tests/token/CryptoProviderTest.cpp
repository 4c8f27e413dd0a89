#include "token/CryptoProvider.h"
#include "token/TokenObjects.h"

#include "tests/token/SimulatedToken.h"
#include "tests/token/TestCertificates.h"

#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const QByteArray kPin("11112222");
const QByteArray kSoPin("99998888");

QByteArray pkcs8Of(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    PKCS8_PRIV_KEY_INFO_free(info);
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

EvpPkeyPtr keyFromPkcs8(const QByteArray& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, der.size());
    if (info == nullptr) {
        return nullptr;
    }
    EvpPkeyPtr key(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    return key;
}

class CryptoProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        token.create(QStringLiteral("CSP0001"), QString::fromLatin1(kPin),
                     QString::fromLatin1(kSoPin));
        token.insert(QStringLiteral("CSP0001"));
        ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
        ASSERT_EQ(context.loginUser(kPin), CKR_OK);
    }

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

    // A certificate issued to the public key that a request carries, as the authority does.
    X509Ptr issueFor(const QString& requestBase64) {
        const QByteArray der = QByteArray::fromBase64(requestBase64.toLatin1());
        const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
        X509_REQ* request = d2i_X509_REQ(nullptr, &p, der.size());
        EXPECT_NE(request, nullptr);
        if (request == nullptr) {
            return nullptr;
        }
        X509Ptr certificate =
            authority.issue(X509_REQ_get0_pubkey(request), 42, QStringLiteral("Issued"));
        X509_REQ_free(request);
        return certificate;
    }

    SimulatedToken token;
    TokenContext context;
    TestAuthority authority;
};

TEST_F(CryptoProviderTest, MakesKeyPairsOfTheSupportedSizesOnTheToken) {
    CryptoProvider provider;
    std::vector<QByteArray> made;
    for (const int bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        const QByteArray name = provider.generateTokenKeyPair(bits);
        ASSERT_FALSE(name.isEmpty());
        EXPECT_LE(name.size(), 100);
        made.push_back(name);
        // The pair works: a request signed with it carries a key of the size asked for.
        const QString request =
            provider.createCertificateRequest(QStringLiteral("CN=\"Size\""), name);
        X509Ptr certificate = issueFor(request);
        ASSERT_NE(certificate, nullptr);
        EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(certificate.get())), bits);
    }
    EXPECT_NE(made[0], made[1]);
    EXPECT_EQ(publicKeys(), made);
    EXPECT_EQ(privateKeys(), made);
    for (const int bits : {4096, 512, 0, 1023}) {
        EXPECT_TRUE(provider.generateTokenKeyPair(bits).isEmpty()) << bits;
    }
    EXPECT_EQ(publicKeys(), made);
}

TEST_F(CryptoProviderTest, ExportableKeyPairIsPkcs8InLinesOf64) {
    for (const int bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        const ExportableKeyPair pair = CryptoProvider::generateExportableKeyPair(bits);
        ASSERT_EQ(pair.code, ExportKeyResult::Done);
        const QList<QByteArray> lines = pair.keyText.view().toByteArray().split('\n');
        ASSERT_GT(lines.size(), 2);
        EXPECT_TRUE(lines.back().isEmpty());  // every line ends with CR LF
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].endsWith('\r'));
            if (i + 2 < lines.size()) {
                EXPECT_EQ(lines[i].size(), 64 + 1);
            }
        }
        EvpPkeyPtr key = keyFromPkcs8(QByteArray::fromBase64(pair.keyText.view().toByteArray()));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), bits);
    }
    const ExportableKeyPair refused = CryptoProvider::generateExportableKeyPair(4096);
    EXPECT_EQ(refused.code, ExportKeyResult::BadKeySize);
    EXPECT_TRUE(refused.keyText.isEmpty());
    // Nothing went to the token.
    EXPECT_TRUE(publicKeys().empty());
}

TEST_F(CryptoProviderTest, ImportsAKeyInEveryEncoding) {
    EvpPkeyPtr key(EVP_RSA_gen(1024));
    const QByteArray der = pkcs8Of(key.get());
    const QByteArray base64 = der.toBase64();
    const QByteArray forms[] = {
        CryptoProvider::generateExportableKeyPair(1024).keyText.view().toByteArray(),
        "-----BEGIN PRIVATE KEY-----\n" + base64 + "\n-----END PRIVATE KEY-----\n",
        base64,
        der.toHex(),
        der.toHex(' ').toUpper(),
        der,
    };
    std::vector<QByteArray> names;
    for (const QByteArray& form : forms) {
        SCOPED_TRACE(form.left(30).toStdString());
        CryptoProvider provider;
        const ImportedPrivateKey imported = provider.importPrivateKey(form);
        EXPECT_EQ(imported.code, ImportKeyResult::Done);
        ASSERT_FALSE(imported.containerName.isEmpty());
        names.push_back(imported.containerName);
        // The stored key signs: a request made with it carries the imported public key.
        X509Ptr certificate = issueFor(provider.createCertificateRequest(
            QStringLiteral("CN=\"Imported\""), imported.containerName));
        ASSERT_NE(certificate, nullptr);
        if (form != forms[0]) {
            EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(certificate.get()), key.get()), 1);
        }
    }
    EXPECT_EQ(publicKeys(), names);
    EXPECT_EQ(privateKeys(), names);
}

TEST_F(CryptoProviderTest, ImportOfSomethingElseStoresNothing) {
    EvpPkeyPtr ecKey(EVP_EC_gen("P-256"));
    const QByteArray rsaDer = pkcs8Of(EvpPkeyPtr(EVP_RSA_gen(1024)).get());
    QByteArray damaged = rsaDer.toBase64();
    damaged[40] = '!';
    struct Case {
        const char* what;
        QByteArray text;
        ImportKeyResult code;
    } cases[] = {
        {"Base64 of plain text", "SGVsbG8sIHdvcmxkIQ==", ImportKeyResult::Done},
        {"PKCS#8 of an EC key", pkcs8Of(ecKey.get()).toBase64(), ImportKeyResult::Done},
        {"truncated PKCS#8", rsaDer.left(rsaDer.size() - 20).toBase64(), ImportKeyResult::Done},
        {"damaged Base64", damaged, ImportKeyResult::Done},
        {"wrong padding", rsaDer.toBase64().append("=="), ImportKeyResult::Done},
        {"armour without a body", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n",
         ImportKeyResult::Done},
        {"empty", QByteArray(), ImportKeyResult::NothingDecoded},
        {"white space", " \r\n\t", ImportKeyResult::NothingDecoded},
    };
    CryptoProvider provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportedPrivateKey imported = provider.importPrivateKey(c.text);
        EXPECT_EQ(imported.code, c.code);
        EXPECT_TRUE(imported.containerName.isEmpty());
    }
    EXPECT_TRUE(publicKeys().empty());
    EXPECT_TRUE(privateKeys().empty());
}

TEST_F(CryptoProviderTest, RequestVerifiesAndListsTheSubjectInReverse) {
    CryptoProvider provider;
    const QByteArray name = provider.generateTokenKeyPair(1024);
    ASSERT_FALSE(name.isEmpty());
    const QString subject = QStringLiteral(
        "CN=\"Nguyễn Văn A\", 0.9.2342.19200300.100.1.1=\"CMND:012345678\", "
        "L=\"Cầu Giấy\", ST=\"Hà Nội\", C=\"VN\"");
    const QString request = provider.createCertificateRequest(subject, name);
    ASSERT_FALSE(request.isEmpty());
    EXPECT_FALSE(request.contains(u'\n'));
    EXPECT_FALSE(request.contains(u'\r'));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("request.der"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromBase64(request.toLatin1()));
    }
    const OpenSslRun verify =
        runOpenSsl({QStringLiteral("req"), QStringLiteral("-in"), path, QStringLiteral("-inform"),
                    QStringLiteral("DER"), QStringLiteral("-verify"), QStringLiteral("-noout")});
    EXPECT_EQ(verify.exitCode, 0) << verify.output.toStdString();
    EXPECT_TRUE(verify.output.contains(QStringLiteral("verify OK"))) << verify.output.toStdString();

    const OpenSslRun text =
        runOpenSsl({QStringLiteral("req"), QStringLiteral("-in"), path, QStringLiteral("-inform"),
                    QStringLiteral("DER"), QStringLiteral("-text"), QStringLiteral("-noout"),
                    QStringLiteral("-nameopt"), QStringLiteral("oneline,-esc_msb")});
    ASSERT_EQ(text.exitCode, 0) << text.output.toStdString();
    EXPECT_TRUE(text.output.contains(
        QStringLiteral("Subject: C = VN, ST = Hà Nội, L = Cầu Giấy, UID = CMND:012345678, "
                       "CN = Nguyễn Văn A\n")))
        << text.output.toStdString();
    EXPECT_TRUE(text.output.contains(QStringLiteral("Version: 1 (0x0)")))
        << text.output.toStdString();
    EXPECT_TRUE(text.output.contains(QStringLiteral("Signature Algorithm: sha1WithRSA\n")))
        << text.output.toStdString();

    const QByteArray der = QByteArray::fromBase64(request.toLatin1());
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509_REQ* parsed = d2i_X509_REQ(nullptr, &p, der.size());
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(X509_REQ_get_attr_count(parsed), 0);
    const X509_ALGOR* algorithm = nullptr;
    X509_REQ_get0_signature(parsed, nullptr, &algorithm);
    char oid[64] = {};
    OBJ_obj2txt(oid, sizeof oid, algorithm->algorithm, 1);
    EXPECT_STREQ(oid, "1.3.14.3.2.29");
    EXPECT_EQ(algorithm->parameter, nullptr);
    X509_REQ_free(parsed);

    // The authority's certificate for the request goes onto the token with the key pair.
    X509Ptr certificate = issueFor(request);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(provider.placeCertificate(name, certificate.get()), PlaceCertificateResult::Placed);
    std::vector<TokenCertificate> listed;
    ASSERT_EQ(TokenObjects::listCertificates(context, listed), TokenObjectResult::Ok);
    EXPECT_EQ(listed.front().containerName, name);
}

TEST_F(CryptoProviderTest, RequestFailsWithoutItsKeyOrWithABadSubject) {
    CryptoProvider provider;
    const QByteArray name = provider.generateTokenKeyPair(1024);
    ASSERT_FALSE(name.isEmpty());
    EXPECT_TRUE(provider.createCertificateRequest(QStringLiteral("CN=\"A\""), "no such container")
                    .isEmpty());
    EXPECT_TRUE(
        provider.createCertificateRequest(QStringLiteral("CN=\"A\""), QByteArray()).isEmpty());
    EXPECT_TRUE(
        provider.createCertificateRequest(QStringLiteral("CN=\"unterminated"), name).isEmpty());
    EXPECT_TRUE(provider.createCertificateRequest(QStringLiteral("NOKEY=x"), name).isEmpty());
}

TEST_F(CryptoProviderTest, ImportLeavesNoHalfKeyPair) {
    // The private key is stored, the public key refused: the private key must go again.
    token.run({QStringLiteral("faults"), QStringLiteral("C_CreateObject:2=0x30")});
    CryptoProvider provider;
    const ImportedPrivateKey imported =
        provider.importPrivateKey(pkcs8Of(EvpPkeyPtr(EVP_RSA_gen(1024)).get()));
    EXPECT_EQ(imported.code, ImportKeyResult::KeyRefused);
    EXPECT_TRUE(imported.containerName.isEmpty());
    EXPECT_TRUE(publicKeys().empty());
    EXPECT_TRUE(privateKeys().empty());
}

}  // namespace
