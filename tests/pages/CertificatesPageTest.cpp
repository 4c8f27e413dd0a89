/*
 * Drives the certificates page against a simulated token and a real OCSP responder. SetUp fills
 * the token in a fixed order: the responder's port must be known before the certificates that name
 * it are issued, and these must exist before they are imported. The page reads its clock, chosen
 * file and export target through lambdas over the fixture's fields, so a test sets a field and
 * then calls the page. Texts come out as ids such as T322, and a test that needs a certain dialog
 * answer queues it before the call that asks.
 */
#include "pages/CCertificateViewer.h"
#include "pages/CCertificates.h"
#include "platform/Worker.h"
#include "tests/app/FakeTexts.h"
#include "tests/pages/QtApplication.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/WaitUntil.h"
#include "tests/testbed/OcspResponder.h"
#include "tests/testbed/TestbedTools.h"
#include "tests/token/SimulatedToken.h"
#include "tests/token/TokenContents.h"
#include "token/CryptoProvider.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

const QString kSerial = QStringLiteral("CERTPAGE01");
const QString kPin = QStringLiteral("12345678");

// Lists a parent's rows depth first, two spaces for each level; the parent itself is left out, so
// the invisible root gives the whole tree.
QStringList linesOf(QTreeWidgetItem* parent, int depth = 0) {
    QStringList lines;
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* child = parent->child(i);
        lines << QString(depth * 2, u' ') + child->text(0);
        lines << linesOf(child, depth + 1);
    }
    return lines;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The test PKI's issuing CA with a real `openssl ocsp` responder, a token holding a good, a
// revoked and an expired certificate, each with its key pair, and one key pair without a
// certificate, whose certificate is kept aside for installing.
class CertificatesPage : public WithQtApplication, public ::testing::Test {
protected:
    // The derived fixtures inherit this pair, so each of their suites sets the shared path and
    // frees it again at its end.
    static void SetUpTestSuite() { pki_ = new QString(sharedTestPki()); }
    static void TearDownTestSuite() { delete pki_; }

    void SetUp() override {
        ASSERT_FALSE(pki_->isEmpty());
        // Three tries for the user PIN and lengths of 6 to 12 are what the tries and length tests
        // below count on.
        token.create(kSerial, kPin, QStringLiteral("87654321"), 3,
                     {QStringLiteral("--min-pin"), QStringLiteral("6"), QStringLiteral("--max-pin"),
                      QStringLiteral("12")});
        token.insert(kSerial);
        ASSERT_TRUE(responder.start(*pki_, pki("ocsp-responder.pem"), pki("ocsp-responder.key"),
                                    [this](quint16 port) { return issueAll(port); }))
            << responder.output().toStdString();
        // The import order is the order of the roots, which the tests use as row numbers 0 to 2.
        for (const char* name : {"good", "revoked", "expired"}) {
            token.run({QStringLiteral("import"), kSerial, QStringLiteral("--cert"),
                       work(name, ".pem"), QStringLiteral("--key"), work(name, ".key"),
                       QStringLiteral("--container"),
                       QStringLiteral("container-") + QLatin1String(name)});
        }
        // The lone key goes in through the program's own provider, under a user login, and the
        // provider names the container; the name is kept for the expected tree. The logout leaves
        // the login to the page.
        TokenContext login;
        ASSERT_EQ(login.openSession(), OpenSessionResult::Open);
        ASSERT_EQ(login.loginUser(kPin.toUtf8()), CKR_OK);
        CryptoProvider provider;
        const ImportedPrivateKey lone = provider.importPrivateKey(readAll(work("lone", ".key")));
        ASSERT_EQ(lone.code, ImportKeyResult::Done);
        loneContainer = QString::fromUtf8(lone.containerName);
        login.logout();
    }

    // The page drops its checks first; the wait then lets the workers end before the responder and
    // the page are destroyed.
    void TearDown() override {
        page.reset();
        EXPECT_TRUE(Worker::allEnded(std::chrono::seconds(60)));
    }

    bool issueAll(quint16 port) {
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        const auto issue = [&](const char* name, const char* commonName, QStringList extra) {
            extra << QStringLiteral("--subject")
                  << QStringLiteral("/C=VN/O=Testbed Holder/CN=") + QLatin1String(commonName)
                  << QStringLiteral("--out") << work(name, ".pem");
            if (!extra.contains(QStringLiteral("--key"))) {
                extra << QStringLiteral("--key-out") << work(name, ".key");
            }
            return runProgram(testbedCaScript(QStringLiteral("issue-cert")),
                              QStringList{*pki_, QStringLiteral("--ocsp-url"), url} + extra)
                       .exitCode == 0;
        };
        // The order matters for revoke-cert, which takes the file issued just before it. The
        // expired one is valid from 2020 to 2021. Lone and stranger are issued but not imported:
        // SetUp puts the key of the first on the token, while the second's key never gets there.
        return issue("good", "Good Holder", {}) && issue("revoked", "Revoked Holder", {}) &&
               runProgram(testbedCaScript(QStringLiteral("revoke-cert")),
                          {*pki_, work("revoked", ".pem")})
                       .exitCode == 0 &&
               issue("expired", "Expired Holder",
                     {QStringLiteral("--not-before"), QStringLiteral("20200101000000Z"),
                      QStringLiteral("--not-after"), QStringLiteral("20210101000000Z")}) &&
               issue("lone", "Lone Holder", {}) && issue("stranger", "Stranger", {});
    }

    static QString pki(const char* name) { return *pki_ + QLatin1Char('/') + QLatin1String(name); }
    QString work(const char* name, const char* suffix) const {
        return temp.filePath(QLatin1String(name) + QLatin1String(suffix));
    }

    // The PIN goes into the field first, since logIn() takes it from there.
    void logIn(const QString& pin = kPin) {
        page.pinEdit()->setText(pin);
        page.logIn();
    }
    // A failed ASSERT here leaves the helper but not the test that called it.
    void logInAndWaitForStatuses() {
        logIn();
        ASSERT_TRUE(page.loggedIn());
        ASSERT_TRUE(waitUntil([this] { return page.checksOutstanding() == 0; }));
    }
    QStringList treeLines() const { return linesOf(page.tree()->invisibleRootItem()); }

    // Goes from root to container to its first row, which is the certificate for roots 0 to 2.
    // Root 3 is the lone key pair, where the first row is a private key.
    QTreeWidgetItem* certificateRow(int root) const {
        return page.tree()->topLevelItem(root)->child(0)->child(0);
    }

    static QString* pki_;
    QTemporaryDir temp;
    SimulatedToken token;
    OcspResponder responder;
    QString loneContainer;
    ScriptedDialogs dialogs;
    Clock clock = systemClock();
    QString chosenFile;
    QString exportTo;
    // Declared last, so it is built after the fields it refers to and destroyed before them. The
    // store path needs pki_, which SetUpTestSuite has set by then; the token is created later, in
    // SetUp. The lambdas look at the fields at each call, so a test can change them after the page
    // exists.
    CCertificates page{
        dialogs, fakeText,
        CertificatePageOptions{
            [this] { return clock(); },
            std::make_shared<const CaStore>(QStringList{pki("intermediate-ca.pem")}, false),
            OcspLimits{std::chrono::seconds(10), std::chrono::seconds(10),
                       std::chrono::seconds(20)},
            [this](QWidget*) { return chosenFile; },
            [this](QWidget*, const QString&) { return exportTo; }}};
};

QString* CertificatesPage::pki_ = nullptr;

TEST_F(CertificatesPage, ListsEveryObjectWithTheResponderStatusAndViewsEachCertificate) {
    logInAndWaitForStatuses();
    EXPECT_TRUE(page.pinEdit()->text().isEmpty());
    // Roots follow the certificates, and the key pair without one comes last under an empty name.
    // T322 marks the good one and T323 the revoked one, as the responder says; T325 marks the one
    // past its validity.
    EXPECT_EQ(treeLines(),
              (QStringList{
                  QStringLiteral("Good Holder (T322)"), QStringLiteral("  container-good"),
                  QStringLiteral("    T13"), QStringLiteral("    T14"), QStringLiteral("    T15"),
                  QStringLiteral("Revoked Holder (T323)"), QStringLiteral("  container-revoked"),
                  QStringLiteral("    T13"), QStringLiteral("    T14"), QStringLiteral("    T15"),
                  QStringLiteral("Expired Holder (T325)"), QStringLiteral("  container-expired"),
                  QStringLiteral("    T13"), QStringLiteral("    T14"), QStringLiteral("    T15"),
                  QString(), QStringLiteral("  ") + loneContainer, QStringLiteral("    T14"),
                  QStringLiteral("    T15")}));
    EXPECT_TRUE(dialogs.messages().isEmpty());

    const char* names[] = {"good", "revoked", "expired"};
    for (int root = 0; root < 3; ++root) {
        SCOPED_TRACE(names[root]);
        page.tree()->setCurrentItem(certificateRow(root));
        page.viewSelected();
        auto* viewer = page.findChild<CCertificateViewer*>();
        ASSERT_NE(viewer, nullptr);
        EXPECT_TRUE(viewer->isVisible());
        const CertificateDetails& details = viewer->details();
        CertificatePtr file = readCertificateFile(work(names[root], ".pem"));
        // With a null pointer i2d_X509 allocates the buffer itself, so it is copied and then freed
        // with OPENSSL_free. These DER bytes are what a certificate's fingerprint is computed
        // over.
        const QByteArray der = [&] {
            unsigned char* bytes = nullptr;
            const int length = i2d_X509(file.get(), &bytes);
            QByteArray copy(reinterpret_cast<const char*>(bytes), length);
            OPENSSL_free(bytes);
            return copy;
        }();
        EXPECT_TRUE(details.subject.startsWith(QStringLiteral("CN=")));
        EXPECT_TRUE(details.issuer.contains(QStringLiteral("Intermediate")) ||
                    !details.issuer.isEmpty());
        EXPECT_EQ(
            details.sha256,
            QString::fromLatin1(
                QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper()));
        EXPECT_EQ(
            details.sha1,
            QString::fromLatin1(
                QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex(':').toUpper()));
        // The openssl tool prints "serial=" and the number in hex, a second opinion that does not
        // come from the page's own code.
        const ProgramRun serial =
            runProgram(QStringLiteral("openssl"),
                       {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-serial"),
                        QStringLiteral("-in"), work(names[root], ".pem")});
        EXPECT_EQ(QStringLiteral("serial=") + details.serialNumber,
                  QString::fromLatin1(serial.out.trimmed()));
        EXPECT_FALSE(details.validFrom.isEmpty());
        EXPECT_FALSE(details.keyUsage.isEmpty());
        EXPECT_FALSE(details.extensions.empty());
        ASSERT_EQ(details.chain.size(), 2);  // the store holds the issuing CA, not its root
        EXPECT_FALSE(details.chain[1].isEmpty());
        EXPECT_EQ(details.pem, readAll(work(names[root], ".pem")));

        // Exported whole, and only under the name chosen.
        QTemporaryDir target;
        exportTo = target.filePath(QStringLiteral("exported.pem"));
        viewer->exportPem();
        EXPECT_EQ(readAll(exportTo), details.pem);
        // Hidden files count too, so a temporary file left beside the export would make this 2.
        EXPECT_EQ(QDir(target.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        // findChild returns one match, so a viewer left alive could be found again in the next
        // round. The null check at the end of the test needs them gone as well.
        delete viewer;
    }

    // A row that is not a certificate views nothing.
    page.tree()->setCurrentItem(page.tree()->topLevelItem(0));
    page.viewSelected();
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("T56"));
    EXPECT_EQ(page.findChild<CCertificateViewer*>(), nullptr);
}

TEST_F(CertificatesPage, ExportIntoAMissingFolderTellsAndWritesNothing) {
    // The list is there as soon as the login returns, so the test need not wait for the statuses.
    logIn();
    page.tree()->setCurrentItem(certificateRow(0));
    page.viewSelected();
    auto* viewer = page.findChild<CCertificateViewer*>();
    ASSERT_NE(viewer, nullptr);
    exportTo = temp.filePath(QStringLiteral("missing/exported.pem"));
    viewer->exportPem();
    EXPECT_FALSE(QFile::exists(exportTo));
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Error);
}

TEST_F(CertificatesPage, ClockPastEveryValidityShowsThemExpiredWithoutAsking) {
    // Replaces the page's time without building it again; five years on is past the end of the
    // three certificates.
    clock = [] { return QDateTime::currentDateTimeUtc().addYears(5); };
    logIn();
    // Read right after the login without waiting: an expired certificate starts no check, so
    // nothing is outstanding and the label is final.
    EXPECT_EQ(page.checksOutstanding(), 0);
    for (int root = 0; root < 3; ++root) {
        EXPECT_TRUE(page.tree()->topLevelItem(root)->text(0).endsWith(QStringLiteral("(T325)")));
    }
}

// A login that must fail, what the page then tells, and whether it empties the PIN field.
struct LoginCase {
    const char* name;
    QString pin;
    int triesLeft;         // set on the token first; -1 keeps them
    QStringList messages;  // the last one with the icon
    MessageIcon icon;
    bool pinEmptied;
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class CertificatesLogin : public CertificatesPage,
                          public ::testing::WithParamInterface<LoginCase> {};

TEST_P(CertificatesLogin, RefusedLoginsTellWhyAndStayInLoginMode) {
    const LoginCase& c = GetParam();
    if (c.triesLeft >= 0) {
        token.run({QStringLiteral("tries"), kSerial, QStringLiteral("--user"),
                   QString::number(c.triesLeft)});
    }
    logIn(c.pin);
    EXPECT_FALSE(page.loggedIn());
    EXPECT_EQ(page.tree()->topLevelItemCount(), 0);
    QStringList texts;
    for (const auto& message : dialogs.messages()) {
        texts << message.text;
        EXPECT_EQ(message.caption, QStringLiteral("T90"));
    }
    EXPECT_EQ(texts, c.messages);
    // Ends the test here if there is none, since last() may not be called on an empty list.
    ASSERT_FALSE(dialogs.messages().isEmpty());
    EXPECT_EQ(dialogs.messages().last().icon, c.icon);
    EXPECT_EQ(page.pinEdit()->text().isEmpty(), c.pinEmptied);
}

// A PIN that reached the token is emptied; one refused for its length stays. 12345 has 5
// characters and 1234567890123 has 13, just outside 6 to 12. LockedPin begins with one try: T954
// asks, the wrong PIN is sent, and T53 follows.
INSTANTIATE_TEST_SUITE_P(Refusals, CertificatesLogin,
                         ::testing::Values(LoginCase{"WrongPinTellsTheTriesLeft",
                                                     QStringLiteral("99999999"),
                                                     -1,
                                                     {QStringLiteral("T542")},
                                                     MessageIcon::Error,
                                                     true},
                                           // The final try, sent after the holder's Yes.
                                           LoginCase{
                                               "LockedPin",
                                               QStringLiteral("99999999"),
                                               1,
                                               {QStringLiteral("T954"), QStringLiteral("T53")},
                                               MessageIcon::Information,
                                               true},
                                           LoginCase{"PinTooShortSpendsNoTry",
                                                     QStringLiteral("12345"),
                                                     -1,
                                                     {QStringLiteral("T51 6..12")},
                                                     MessageIcon::Warning,
                                                     false},
                                           LoginCase{"PinTooLong",
                                                     QStringLiteral("1234567890123"),
                                                     -1,
                                                     {QStringLiteral("T51 6..12")},
                                                     MessageIcon::Warning,
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tries left show under the PIN when the page opens and again after a wrong PIN; on the final
// try a No sends nothing and leaves the typed PIN for the holder to check.
TEST_F(CertificatesPage, ShowsTheTriesAndAsksBeforeTheFinalTry) {
    page.show();
    const auto* tries = page.findChild<QLabel*>(QStringLiteral("pinTries"));
    ASSERT_NE(tries, nullptr);
    EXPECT_EQ(tries->text(), QStringLiteral("T950 3"));
    logIn(QStringLiteral("99999999"));
    EXPECT_EQ(tries->text(), QStringLiteral("T950 2"));
    logIn(QStringLiteral("99999999"));
    EXPECT_EQ(tries->text(), QStringLiteral("T951"));

    // Taken by the next question. The right PIN meets T954 as well, since the page asks before it
    // can know whether the PIN is right.
    dialogs.queueAnswer(false);
    logIn(kPin);
    EXPECT_FALSE(page.loggedIn());
    EXPECT_EQ(page.pinEdit()->text(), kPin);
    EXPECT_EQ(dialogs.messages().last().text, QStringLiteral("T954"));
    EXPECT_EQ(tries->text(), QStringLiteral("T951"));  // nothing was sent

    dialogs.queueAnswer(true);
    logInAndWaitForStatuses();
}

struct InstallCase {
    const char* name;
    const char* file;  // in the work folder; "junk.cer" is not a certificate
    bool confirm;
    QStringList messages;  // the question first
    bool installed;
};

void PrintTo(const InstallCase& c, std::ostream* os) {
    *os << c.name;
}

class CertificatesInstall : public CertificatesPage,
                            public ::testing::WithParamInterface<InstallCase> {};

TEST_P(CertificatesInstall, InstallsOnlyACertificateForAKeyOnTheToken) {
    const InstallCase& c = GetParam();
    QFile::copy(work("lone", ".pem"), work("lone", ".cer"));
    QFile::copy(work("stranger", ".pem"), work("stranger", ".cer"));
    QFile junk(work("junk", ".cer"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The markers are those of a certificate, so the refusal has to come from what stands between
    // them.
    junk.write(
        "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
    junk.close();

    logInAndWaitForStatuses();
    // Taken once the statuses are in, because a suffix arriving later would make the lists differ
    // without an install.
    const QStringList before = treeLines();
    // Answers T80, which comes first in each case, even before the junk file is refused.
    dialogs.queueAnswer(c.confirm);
    chosenFile = temp.filePath(QLatin1String(c.file));
    page.installFromFile();

    QStringList shown;
    for (const auto& message : dialogs.messages()) {
        shown << message.text;
    }
    EXPECT_EQ(shown, c.messages);
    // Read from the token itself, not the page. Three certificates and three key pairs were
    // imported and the lone pair makes four; an install adds a certificate and no key.
    const TokenContents contents = TokenContents::read(kPin);
    EXPECT_EQ(contents.certificates.size(), c.installed ? 4u : 3u);
    EXPECT_EQ(contents.publicKeys.size(), 4u);
    EXPECT_EQ(contents.privateKeys.size(), 4u);
    if (c.installed) {
        // Listed again before the holder was told: the key pair now has its certificate.
        ASSERT_EQ(page.tree()->topLevelItemCount(), 4);
        // Only the start is compared, as the status suffix may not have come yet.
        EXPECT_TRUE(
            page.tree()->topLevelItem(3)->text(0).startsWith(QStringLiteral("Lone Holder")));
        EXPECT_EQ(page.tree()->topLevelItem(3)->child(0)->text(0), loneContainer);
    } else {
        EXPECT_EQ(treeLines(), before);
    }
}

// T58 follows an install and T59 a refusal, whether the key is not on the token or the file is not
// a certificate. With No the question is the one message, though lone.cer fits a key.
INSTANTIATE_TEST_SUITE_P(
    Files, CertificatesInstall,
    ::testing::Values(InstallCase{"CertificateOfAKeyPairOnTheToken",
                                  "lone.cer",
                                  true,
                                  {QStringLiteral("T80"), QStringLiteral("T58")},
                                  true},
                      InstallCase{"CertificateForAKeyNotOnTheToken",
                                  "stranger.cer",
                                  true,
                                  {QStringLiteral("T80"), QStringLiteral("T59")},
                                  false},
                      InstallCase{"FileThatIsNotACertificate",
                                  "junk.cer",
                                  true,
                                  {QStringLiteral("T80"), QStringLiteral("T59")},
                                  false},
                      InstallCase{
                          "HolderSaysNo", "lone.cer", false, {QStringLiteral("T80")}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CertificatesPage, ResetStopsTheChecksAndForgetsTheList) {
    // The statuses are not awaited, so the reset may meet checks still running.
    logIn();
    page.tree()->setCurrentItem(certificateRow(0));
    page.viewSelected();
    page.reset();
    EXPECT_FALSE(page.loggedIn());
    EXPECT_EQ(page.checksOutstanding(), 0);
    EXPECT_EQ(page.tree()->topLevelItemCount(), 0);
    // Waited for, since the viewer may go only when the event loop runs.
    EXPECT_TRUE(waitUntil([this] { return page.findChild<CCertificateViewer*>() == nullptr; }));
    // The token's login stays: the page lists again with the PIN.
    logInAndWaitForStatuses();
    // The suffix shows that checks started after the reset still bring their answers.
    EXPECT_TRUE(page.tree()->topLevelItem(0)->text(0).endsWith(QStringLiteral("(T322)")));
}

}  // namespace
