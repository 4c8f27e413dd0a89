/*
 * Checks the certificates and keys that the make-pki script produces, partly by running the
 * openssl program and partly through the OpenSSL library. The TestPki tests share one directory,
 * which sharedTestPki() supplies once for the suite, and they only read the files in it. The last
 * test stands apart: it runs the script itself on a temporary directory, twice at the same time
 * and then once more.
 */
#include "tests/testbed/TestbedTools.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

// Takes the free function as a template argument, so the deleter has no state and one template
// serves every OpenSSL type with a matching function.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;

// A file that cannot be opened reads as empty, so callers must check the content before they rely
// on a comparison.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString testbedSecret(const QString& key) {
    QSettings secrets(
        qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/testbed/secrets.ini"),
        QSettings::IniFormat);
    return secrets.value(QStringLiteral("keys/") + key).toString();
}

class TestPki : public ::testing::Test {
protected:
    // Runs once for the suite because sharedTestPki() starts make-pki on each call. path() can be
    // used only after this.
    static void SetUpTestSuite() { pki = new QString(sharedTestPki()); }
    static void TearDownTestSuite() { delete pki; }
    // sharedTestPki() returns an empty path on failure. A fatal failure in SetUp() keeps the test
    // body from running, so no test works with paths built from an empty directory.
    void SetUp() override { ASSERT_FALSE(pki->isEmpty()) << "make-pki failed"; }

    static QString path(const char* name) { return *pki + QLatin1Char('/') + QLatin1String(name); }

    static QString* pki;
};
QString* TestPki::pki = nullptr;

struct VerifyCase {
    const char* leaf;
    QStringList options;
    const char* expected;  // "OK" or the error openssl verify reports
};

TEST_F(TestPki, EachLeafVerifiesOrFailsAsItsNameSays) {
    const QString ip = QStringLiteral("-verify_ip");
    const QString host = QStringLiteral("-verify_hostname");
    const QString purpose = QStringLiteral("-purpose");
    // The wronghost leaf is listed first without a name check and must pass. That shows its chain
    // is good, so the two failures after it come from the names alone.
    const VerifyCase cases[] = {
        {"server", {purpose, QStringLiteral("sslserver"), ip, QStringLiteral("127.0.0.1")}, "OK"},
        {"server", {host, QStringLiteral("localhost")}, "OK"},
        {"server-expired", {}, "certificate has expired"},
        {"server-wronghost", {}, "OK"},
        {"server-wronghost", {ip, QStringLiteral("127.0.0.1")}, "IP address mismatch"},
        {"server-wronghost", {host, QStringLiteral("localhost")}, "hostname mismatch"},
        {"server-selfsigned", {}, "self-signed certificate"},
        {"server-untrusted", {}, "self-signed certificate in certificate chain"},
        {"ocsp-responder", {purpose, QStringLiteral("ocsphelper")}, "OK"},
        {"service", {}, "OK"},
        {"client", {purpose, QStringLiteral("sslclient")}, "OK"},
        {"publisher", {}, "OK"},
    };
    for (const VerifyCase& c : cases) {
        const QString leaf = QLatin1String(c.leaf);
        // Only the certificates in -CAfile are trust anchors. Those given with -untrusted merely
        // help to build the path, so an unknown root in a chain file does not make its leaf valid.
        QStringList arguments{QStringLiteral("verify"), QStringLiteral("-CAfile"),
                              path("ca-bundle.pem")};
        // The chain file carries what a server would send: the leaf's issuer, if any.
        if (QFile::exists(*pki + QLatin1Char('/') + leaf + QStringLiteral("-chain.pem"))) {
            arguments << QStringLiteral("-untrusted")
                      << *pki + QLatin1Char('/') + leaf + QStringLiteral("-chain.pem");
        } else {
            arguments << QStringLiteral("-untrusted") << path("intermediate-ca.pem");
        }
        arguments << c.options << *pki + QLatin1Char('/') + leaf + QStringLiteral(".pem");
        const ProgramRun run = runProgram(QStringLiteral("openssl"), arguments);
        // Both streams are joined, so the expected wording is found whichever one openssl writes
        // it to.
        const QByteArray report = run.out + run.err;
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString() + "\n" + report.toStdString());
        if (QByteArray(c.expected) == "OK") {
            EXPECT_EQ(run.exitCode, 0);
        } else {
            // A program that never started gives -1, which also counts as non-zero here. The text
            // match is what proves that the leaf was refused for the expected reason.
            EXPECT_NE(run.exitCode, 0);
            EXPECT_TRUE(report.contains(c.expected));
        }
    }
}

TEST_F(TestPki, ExtendedKeyUsagesMatchTheRoles) {
    const struct {
        const char* certificate;
        const char* usage;
    } cases[] = {{"server", "TLS Web Server Authentication"},
                 {"ocsp-responder", "OCSP Signing"},
                 {"client", "TLS Web Client Authentication"},
                 {"publisher", "Code Signing"}};
    for (const auto& c : cases) {
        // openssl prints usages by their long names, so the table holds those texts, and
        // contains() ignores the heading printed around them.
        const ProgramRun run = runProgram(
            QStringLiteral("openssl"),
            {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-ext"),
             QStringLiteral("extendedKeyUsage"), QStringLiteral("-in"),
             *pki + QLatin1Char('/') + QLatin1String(c.certificate) + QStringLiteral(".pem")});
        EXPECT_TRUE(run.out.contains(c.usage)) << c.certificate << ": " << run.out.toStdString();
    }
}

TEST_F(TestPki, ClientContainerOpensWithTheTestbedPasswordOnly) {
    const QByteArray der = readFile(path("client.p12"));
    // d2i_PKCS12 moves the pointer it is given past the bytes it has read, hence a separate
    // cursor.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<PKCS12, Freer<PKCS12, PKCS12_free>> p12(
        d2i_PKCS12(nullptr, &cursor, der.size()));
    ASSERT_TRUE(p12);

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    // Zero means failure. The wrong password is tried first, while there is no key or certificate
    // to own yet.
    EXPECT_EQ(PKCS12_parse(p12.get(), "wrong password", &key, &certificate, nullptr), 0);

    const QByteArray password = testbedSecret(QStringLiteral("clientKeyPassword")).toUtf8();
    ASSERT_FALSE(password.isEmpty());
    ASSERT_EQ(PKCS12_parse(p12.get(), password.constData(), &key, &certificate, nullptr), 1);
    // A successful parse hands both objects to the caller, so they are put into owners at once,
    // before any further check.
    KeyPtr ownedKey(key);
    CertificatePtr ownedCertificate(certificate);
    // The first check ties the key to the certificate inside the container, the second ties that
    // certificate to the separate client.pem.
    EXPECT_EQ(X509_check_private_key(certificate, key), 1);
    EXPECT_EQ(X509_cmp(certificate, readCertificateFile(path("client.pem")).get()), 0);
}

TEST_F(TestPki, ServiceKeyGivesBlocksOf256Bytes) {
    CertificatePtr service = readCertificateFile(path("service.pem"));
    ASSERT_TRUE(service);
    // For an RSA key this size is that of the modulus: 2048 bits / 8 = 256 bytes. X509_get0_pubkey
    // lends the key, so it must not be freed here.
    EXPECT_EQ(EVP_PKEY_get_size(X509_get0_pubkey(service.get())), 256);
}

TEST(MakePki, ConcurrentRunsOnAFreshDirectoryMakeOneCompletePki) {
    QTemporaryDir temp;
    // The subdirectory does not exist yet, so both runs meet a fresh target.
    const QString dir = temp.path() + QStringLiteral("/pki");
    const QString makePki = testbedCaScript(QStringLiteral("make-pki"));
    ProgramRun first;
    ProgramRun second;
    {
        QProcess a;
        QProcess b;
        // Both are started before either is waited for, otherwise the runs would follow each other
        // and never compete.
        a.start(makePki, {dir});
        b.start(makePki, {dir});
        ASSERT_TRUE(a.waitForFinished(120000) && b.waitForFinished(120000));
        EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
        EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();
    }
    const QByteArray root = readFile(dir + QStringLiteral("/root-ca.pem"));
    const QByteArray intermediate = readFile(dir + QStringLiteral("/intermediate-ca.pem"));
    ASSERT_FALSE(root.isEmpty());
    // The bundle must be the root followed by the intermediate, byte for byte. Files mixed from
    // two runs would not match.
    EXPECT_EQ(readFile(dir + QStringLiteral("/ca-bundle.pem")), root + intermediate);

    // A run on a finished directory must succeed and keep the same root. sharedTestPki() depends
    // on this, as it runs the script each time it is called.
    ASSERT_EQ(runProgram(makePki, {dir}).exitCode, 0);
    EXPECT_EQ(readFile(dir + QStringLiteral("/root-ca.pem")), root);
}

}  // namespace
