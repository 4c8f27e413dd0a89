/*
 * Drives the token information, certificate and PIN pages against a real SoftHSM token, through a
 * PKCS#11 module for which the context reports no vendor extension. Before a test, the fixture
 * writes a module configuration, initialises a token, starts an OCSP responder, has a certificate
 * issued that names it, and stores certificate and key on the token. Configuration must come
 * first, since both the tools and the module depend on it. The tests then work through a page or a
 * separate TokenContext and compare what is shown with what the token answers. Teardown waits for
 * the workers before it touches the module again.
 */
#include "pages/CCertificates.h"
#include "pages/CTokenInfo.h"
#include "pin/CPinCode.h"
#include "platform/Worker.h"
#include "tests/app/FakeTexts.h"
#include "tests/pages/QtApplication.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/WaitUntil.h"
#include "tests/testbed/OcspResponder.h"
#include "tests/testbed/TestbedTools.h"
#include "token/PinTries.h"
#include "token/TokenContext.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// A standard module without the vendor extension, as a deployment may name it.
const QByteArray kModule = QByteArrayLiteral("/usr/lib/softhsm/libsofthsm2.so");
const QString kLabel = QStringLiteral("Other token");
// The user PIN a token starts with. The PIN change test replaces it on its own token alone,
// because SetUp initialises a new token for each test.
const QString kPin = QStringLiteral("123456");
const QString kSoPin = QStringLiteral("654321");

// A throw-away token of that module holding a certificate of the test PKI, with its key, and an
// OCSP responder that knows it. The program's contexts load the module as the deployment would
// make them; the module reads its configuration at the first bind.
class OtherModule : public WithQtApplication, public ::testing::Test {
protected:
    // Held by pointer, so the path is made when the suite starts and not during static
    // initialisation. SetUp stops at once if it is empty.
    static void SetUpTestSuite() { pki_ = new QString(sharedTestPki()); }
    static void TearDownTestSuite() { delete pki_; }

    void SetUp() override {
        ASSERT_FALSE(pki_->isEmpty());
        ASSERT_TRUE(QFile::exists(QString::fromLatin1(kModule)));
        // SoftHSM expects its token directory to exist, so it is made before the configuration
        // names it.
        ASSERT_TRUE(QDir(temp.path()).mkdir(QStringLiteral("tokens")));
        QFile conf(temp.filePath(QStringLiteral("softhsm2.conf")));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        // The file backend keeps the token's objects below the temporary directory, so they go
        // away with it and no state passes from one test to the next.
        conf.write("directories.tokendir = " + temp.filePath(QStringLiteral("tokens")).toUtf8() +
                   "\nobjectstore.backend = file\nlog.level = ERROR\n");
        conf.close();
        // This must precede the first tool run and the first bind. Without it softhsm2-util would
        // initialise a token in the default token directory, and the test would leave it there.
        qputenv("SOFTHSM2_CONF", conf.fileName().toUtf8());
        TokenContext::useModule(kModule);

        // With --free the tool picks a slot that has no initialised token, so the test needs no
        // slot number.
        ASSERT_EQ(run(QStringLiteral("softhsm2-util"),
                      {QStringLiteral("--init-token"), QStringLiteral("--free"),
                       QStringLiteral("--label"), kLabel, QStringLiteral("--pin"), kPin,
                       QStringLiteral("--so-pin"), kSoPin}),
                  0);
        QString certificate;
        // The certificate names the responder's URL, so it can be issued only once the port is
        // known; the callback does that between the two. It returns false when no certificate came
        // out.
        ASSERT_TRUE(responder.start(*pki_, pki("ocsp-responder.pem"), pki("ocsp-responder.key"),
                                    [&](quint16 port) {
                                        certificate = issueHolderCertificate(
                                            *pki_, temp.path(),
                                            {QStringLiteral("http://127.0.0.1:%1/").arg(port)});
                                        return !certificate.isEmpty();
                                    }))
            << responder.output().toStdString();
        // The key is expected beside the certificate under the same base name: x.pem gives x.key.
        QString key = certificate;
        key.replace(QStringLiteral(".pem"), QStringLiteral(".key"));
        const QString certificateDer = temp.filePath(QStringLiteral("holder.der"));
        const QString keyDer = temp.filePath(QStringLiteral("holder-key.der"));
        // The token stores a certificate as DER, so the PEM files are converted first. The key
        // becomes unencrypted PKCS#8, which can then be imported without a passphrase.
        ASSERT_EQ(run(QStringLiteral("openssl"),
                      {QStringLiteral("x509"), QStringLiteral("-in"), certificate,
                       QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"),
                       certificateDer}),
                  0);
        ASSERT_EQ(
            run(QStringLiteral("openssl"),
                {QStringLiteral("pkcs8"), QStringLiteral("-topk8"), QStringLiteral("-nocrypt"),
                 QStringLiteral("-in"), key, QStringLiteral("-outform"), QStringLiteral("DER"),
                 QStringLiteral("-out"), keyDer}),
            0);
        // Certificate and key get the same ID, 01, because PKCS#11 programs match a certificate to
        // its private key by that attribute. Writing the private key needs the user login.
        for (const auto& [file, type] : {std::pair{certificateDer, QStringLiteral("cert")},
                                         std::pair{keyDer, QStringLiteral("privkey")}}) {
            ASSERT_EQ(run(QStringLiteral("pkcs11-tool"),
                          {QStringLiteral("--module"), QString::fromLatin1(kModule),
                           QStringLiteral("--login"), QStringLiteral("--pin"), kPin,
                           QStringLiteral("--write-object"), file, QStringLiteral("--type"), type,
                           QStringLiteral("--id"), QStringLiteral("01"), QStringLiteral("--label"),
                           QStringLiteral("holder")}),
                      0);
        }
    }

    void TearDown() override {
        // Workers may still be using the token or the responder, which are destroyed only after
        // TearDown returns, so they get up to 60 seconds to end.
        EXPECT_TRUE(Worker::allEnded(std::chrono::seconds(60)));
        TokenContext finaliser;
        // TearDown runs even after a fatal failure in SetUp, so a failed bind is tolerated here,
        // and unbind follows only a bind that succeeded.
        if (finaliser.bind()) {
            finaliser.unbind();
        }
    }

    // Runs a tool of the test; its exit code, with what it said on failure.
    static int run(const QString& program, const QStringList& arguments) {
        const ProgramRun result = runProgram(program, arguments);
        // A fatal ASSERT cannot be used in a function that returns a value. The failure is
        // recorded here with the tool's output, and callers assert on the returned code to stop.
        EXPECT_EQ(result.exitCode, 0) << program.toStdString() << ": " << result.out.toStdString()
                                      << result.err.toStdString();
        return result.exitCode;
    }

    static QString pki(const char* name) { return *pki_ + QLatin1Char('/') + QLatin1String(name); }

    static QString* pki_;
    // Declared before the responder and therefore destroyed after it, so the files outlive the
    // process that was started with them.
    QTemporaryDir temp;
    OcspResponder responder;
    ScriptedDialogs dialogs;
};

QString* OtherModule::pki_ = nullptr;

// The page and the context are separate objects: the context spends the PIN try, and the page has
// to find out from the token.
TEST_F(OtherModule, BindsWithoutTheVendorExtensionAndShowsTheToken) {
    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    EXPECT_FALSE(context.hasVendorExtension());

    CTokenInfo page{fakeText};
    page.show();
    EXPECT_EQ(page.value(TextId::TokenLabelLabel), kLabel);
    EXPECT_FALSE(page.value(TextId::SerialNumberLabel).isEmpty());
    EXPECT_EQ(page.value(TextId::MinPinLengthLabel), QStringLiteral("4"));
    EXPECT_TRUE(page.value(TextId::PinLabel).isEmpty());  // no try spent: the flags say nothing

    // The page reads the token when it is shown, so the failed login becomes visible only after
    // hiding and showing it again. PKCS#11 has a flag for a wrong user PIN since the last good
    // login, and text 952 is what the page makes of it.
    page.hide();
    ASSERT_EQ(context.loginUser(QByteArrayView("999999")), CK_RV(CKR_PIN_INCORRECT));
    page.show();
    EXPECT_EQ(page.value(TextId::PinLabel), QStringLiteral("T952"));
}

// The module counts no tries for us: its flags say when some were spent.
TEST_F(OtherModule, PinTriesComeFromTheTokenFlags) {
    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    // A default PinTries means that nothing is known about the tries, which is the expected
    // reading while no flag is set.
    EXPECT_EQ(readUserPinTries(context), PinTries{});
    EXPECT_NE(context.loginUser(QByteArrayView("999999")), CKR_OK);
    EXPECT_EQ(readUserPinTries(context).known, PinTries::Known::Few);
}

TEST_F(OtherModule, CertificatesPageListsTheCertificateWithItsStatus) {
    CCertificates page{
        dialogs, fakeText,
        CertificatePageOptions{
            systemClock(),
            std::make_shared<const CaStore>(QStringList{pki("intermediate-ca.pem")}, false),
            OcspLimits{std::chrono::seconds(10), std::chrono::seconds(10),
                       std::chrono::seconds(20)},
            [](QWidget*) { return QString(); },
            [](QWidget*, const QString&) { return QString(); }}};
    page.show();
    // A wrong PIN first: the module gives no count, so the holder learns what its flags say.
    page.pinEdit()->setText(QStringLiteral("999999"));
    page.logIn();
    ASSERT_FALSE(page.loggedIn());
    ASSERT_EQ(dialogs.messages().size(), 1);
    // Two texts joined by a blank: 955 reports the wrong PIN without a count, and 952 adds what
    // the flags say. The label on the page repeats only the second.
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("T955 T952"));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("pinTries"))->text(), QStringLiteral("T952"));

    page.pinEdit()->setText(kPin);
    page.logIn();
    ASSERT_TRUE(page.loggedIn());
    // The status checks finish after logIn returns, so the row's text is read only when none is
    // outstanding.
    ASSERT_TRUE(waitUntil([&page] { return page.checksOutstanding() == 0; }));
    ASSERT_GE(page.tree()->topLevelItemCount(), 1);
    EXPECT_EQ(page.tree()->topLevelItem(0)->text(0), QStringLiteral("Holder (T322)"));

    // Installing from a file needs the vendor's container names: the holder is told so.
    page.installFromFile();
    // The message from the wrong PIN is still at index 0, so the newest one is taken from the end.
    EXPECT_EQ(dialogs.messages().last().text, QStringLiteral("T956"));
    page.reset();
}

TEST_F(OtherModule, ChangePinWorksAndTheOldPinIsRefusedAfter) {
    CPinCode page{dialogs, fakeText};
    page.show();
    page.findChild<QLineEdit*>(QStringLiteral("oldPin"))->setText(kPin);
    page.findChild<QLineEdit*>(QStringLiteral("newPin"))->setText(QStringLiteral("24681357"));
    page.findChild<QLineEdit*>(QStringLiteral("confirmPin"))->setText(QStringLiteral("24681357"));
    page.changePin();
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("T55"));

    // A second context proves that the change reached the token, beyond the page's own success
    // message.
    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    // The old PIN has to be tried first. After a successful login a further one would be answered
    // with CKR_USER_ALREADY_LOGGED_IN, whatever the PIN.
    EXPECT_EQ(context.loginUser(kPin.toUtf8()), CK_RV(CKR_PIN_INCORRECT));
    EXPECT_EQ(context.loginUser(QByteArrayView("24681357")), CK_RV(CKR_OK));
}

}  // namespace
