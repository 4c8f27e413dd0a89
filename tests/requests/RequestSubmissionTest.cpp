/*
 * Runs whole submissions against a simulated token and a reference service process, then compares
 * what they leave behind: the messages shown, the requests the service recorded and the objects on
 * the token. A test calls start first, because the service and the frame inputs come from it, then
 * prepares the token if needed, calls submit and reads the results. The fixtures build on one
 * another: the first handles registration, the next adds a certificate already held on the token,
 * and the last adds the compensation prompt, which brings its own PIN. Two parameterised suites
 * run the failures through the same path.
 */
#include "crypto/Sealing.h"
#include "crypto/TripleDes.h"
#include "crypto/X500Name.h"
#include "requests/RegistrationOpening.h"
#include "requests/RequestRecord.h"
#include "requests/RequestSubmission.h"
#include "service/CallFrame.h"
#include "tests/app/FakeTexts.h"
#include "tests/crypto/QtPrinting.h"
#include "tests/requests/TestbedSealing.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/testbed/TestbedTools.h"
#include "tests/token/SimulatedToken.h"
#include "tests/token/TokenContents.h"
#include "token/CryptoProvider.h"
#include "token/TokenContext.h"
#include "token/TokenObjects.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace {

const QString kSerial = QStringLiteral("REQ00001");
const QString kPin = QStringLiteral("12345678");
constexpr int kRequestId = 41;
const QString kCode = QStringLiteral("246810");

// An enterprise holder as the registration form hands it over.
RequestInput enterpriseInput() {
    RequestInput input;
    SubjectFields& subject = input.subject;
    subject.kind = ProfileKind::Enterprise;
    // The comma is part of the value. It has to be escaped in the subject text sent to the
    // service, while the CSR holds it as a plain character.
    subject.commonName = QStringLiteral("Công ty Thử, Hà Nội");
    subject.organization = QStringLiteral("Công ty Thử, Hà Nội");
    // Typed with spaces, but expected as 0101234567 both in the sent subject and in the CSR. The
    // contact phone below is tidied in the same way, to 0900000000.
    subject.organizationIdNumber = QStringLiteral("0101 234 567");
    subject.organizationalUnit = QStringLiteral("Finance");
    subject.email = QStringLiteral("office@example.test");
    subject.province = QStringLiteral("Hà Nội");
    input.phoneContract = QStringLiteral("0900 000 000");
    input.emailContract = QStringLiteral("holder@example.test");
    return input;
}

// The starting point for the pending renewals and re-issues too, which change the form and the key
// options but keep the request id, session and profile. With backupKey true the private key is
// also sent, sealed for the service.
RequestState pendingRegistration(bool backupKey = false) {
    RequestState state;
    state.form = RequestForm::Registration;
    state.pendingMode = true;
    state.requestId = kRequestId;
    state.sessionId = QStringLiteral("session-41");
    state.certificationProfileId = 21;
    state.keySize = 1024;
    state.backupKey = backupKey;
    return state;
}

// Given to the frame and the submission as their source of texts, and used again for the expected
// messages, so a comparison shows which TextId was used without depending on real wording.
QString fake(TextId id) {
    return fakeText(id);
}

// The subject of a sent PKCS#10 request that verifies against its own key; empty otherwise.
QString verifiedSubject(const QJsonObject& sent) {
    // Removed together with the request file when the function returns, so the file lives only as
    // long as the openssl run needs it.
    QTemporaryDir temp;
    QFile csr(temp.filePath(QStringLiteral("request.der")));
    if (!csr.open(QIODevice::WriteOnly)) {
        return {};
    }
    csr.write(QByteArray::fromBase64(sent.value(QStringLiteral("csr")).toString().toLatin1()));
    // Closing writes out what is still buffered; openssl opens the file by name and has to find
    // the whole request there.
    csr.close();
    // The -verify option checks the request's signature with the public key inside it. The name is
    // printed in its encoded order, C first and CN last, the reverse of the subject text sent to
    // the service, and commas inside values are not escaped.
    const ProgramRun verify =
        runProgram(QStringLiteral("openssl"),
                   {QStringLiteral("req"), QStringLiteral("-verify"), QStringLiteral("-noout"),
                    QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                    csr.fileName(), QStringLiteral("-subject"), QStringLiteral("-nameopt"),
                    QStringLiteral("utf8,sep_comma_plus")});
    EXPECT_EQ(verify.exitCode, 0) << verify.err.toStdString();
    return verify.exitCode == 0 ? QString::fromUtf8(verify.out) : QString();
}

// The simulated token, logged in, and the reference service; the submission as the registration
// form's worker runs it.
class RequestSubmissionTest : public ::testing::Test {
public:
    // The token is ready before each test body, but the service is not: the tests start it
    // themselves, since some need special answers from it.
    void SetUp() override {
        token.create(kSerial, kPin, QStringLiteral("87654321"));
        token.insert(kSerial);
    }

    // The given object becomes the service's settings for this token's serial number, for example
    // an entry "answers" that replaces the normal reply to an operation.
    void start(const QJsonObject& tokenState = {}) {
        service = std::make_unique<ReferenceServiceProcess>(
            QJsonObject{{QStringLiteral("tokens"), QJsonObject{{kSerial, tokenState}}}});
        ASSERT_TRUE(service->started()) << service->failure().toStdString();
        // Overwrites the inputs, so a test that wants another service address has to set it after
        // this call.
        inputs = service->frameInputs(kSerial);
    }

    // Builds a new frame and submission for each call, so a test can submit several times, and a
    // change made to inputs since start takes effect.
    SubmissionOutcome submit(const RequestState& state, const RequestInput& input,
                             std::stop_token stop = {}) {
        const ServiceCallFrame frame(inputs, dialogs, fake);
        // The callback logs the given context in with the token's correct PIN. Compensation
        // requests carry the PIN in their input instead, which is how the tests below can try a
        // wrong one.
        const RequestSubmission submission(
            frame, dialogs, fake,
            [](TokenContext& context) { return context.loginUser(kPin.toUtf8()) == CKR_OK; },
            testbedKeySealing());
        return submission.submitRequest(state, input, stop);
    }

    // Filters the service's whole record, so requests from earlier submissions in the same test
    // are included.
    QList<QJsonObject> requests(const QString& operation) const {
        QList<QJsonObject> found;
        for (const RecordedRequest& request : service->requests()) {
            if (request.summary.value(QStringLiteral("operation")).toString() == operation) {
                found << request.summary;
            }
        }
        return found;
    }

    // Takes the latest call of the operation and the first entry in its list. If there was no such
    // call the result is an empty object, on which a check for an absent field would pass, so
    // check a value that must be present as well.
    QJsonObject sentRequest(const QString& operation) const {
        const QList<QJsonObject> found = requests(operation);
        return found.isEmpty() ? QJsonObject()
                               : found.last()
                                     .value(QStringLiteral("request"))
                                     .toObject()
                                     .value(QStringLiteral("certificateRequests"))
                                     .toArray()
                                     .first()
                                     .toObject();
    }

    // Covers the whole test so far. After several submissions, note the count first and compare
    // only what follows it, as the loops below do with mid.
    QStringList messageTexts() const {
        QStringList texts;
        for (const ScriptedDialogs::Message& message : dialogs.messages()) {
            texts << message.text;
        }
        return texts;
    }

    using Objects = TokenContents;
    static Objects objects() { return TokenContents::read(kPin); }

    // A key pair made on the token by an earlier attempt that never got its certificate.
    static QByteArray strayKeyPair() {
        TokenContext context;
        context.openSession();
        context.loginUser(kPin.toUtf8());
        // The result is the container name, which can be looked up among the key lists that
        // objects() returns. It is empty if no pair was made, so the caller checks it.
        return CryptoProvider().generateTokenKeyPair(1024);
    }

    SimulatedToken token;
    // Null until start has run; requests and sentRequest dereference it.
    std::unique_ptr<ReferenceServiceProcess> service;
    CallFrameInputs inputs;
    ScriptedDialogs dialogs;
};

TEST_F(RequestSubmissionTest,
       PendingRegistrationMakesTheKeyOnTheTokenAndInstallsTheIssuedCertificate) {
    start();
    const SubmissionOutcome outcome = submit(pendingRegistration(), enterpriseInput());
    EXPECT_TRUE(outcome.closeForm);
    EXPECT_TRUE(outcome.certificateInstalled);
    EXPECT_EQ(outcome.lastResponseCode, 0);
    EXPECT_EQ(messageTexts(), QStringList{fake(TextId::CertificateInstalled)});
    // The wait window must be gone once submit returns. The failure tests check the same, so each
    // way out has to close it.
    EXPECT_FALSE(dialogs.waitOpen());

    const QJsonObject sent = sentRequest(QStringLiteral("sendCsr"));
    EXPECT_EQ(sent.value(QStringLiteral("type")).toString(), QStringLiteral("ISSUE"));
    EXPECT_EQ(sent.value(QStringLiteral("certType")).toString(), QStringLiteral("ENTERPRISE"));
    EXPECT_EQ(sent.value(QStringLiteral("requestId")).toInt(), kRequestId);
    EXPECT_EQ(sent.value(QStringLiteral("sessionId")).toString(), QStringLiteral("session-41"));
    EXPECT_EQ(sent.value(QStringLiteral("certificationProfileId")).toInt(), 21);
    EXPECT_EQ(sent.value(QStringLiteral("phoneContract")).toString(), QStringLiteral("0900000000"));
    // Shows the whole mapping for an enterprise: the identifier gets the prefix MST: under a
    // dotted attribute number, the province becomes ST, and C=VN is added although the input names
    // no country.
    EXPECT_EQ(sent.value(QStringLiteral("subjectDn")).toString(),
              QStringLiteral("CN=Công ty Thử\\, Hà Nội, 0.9.2342.19200300.100.1.1=MST:0101234567, "
                             "O=Công ty Thử\\, Hà Nội, OU=Finance, E=office@example.test, "
                             "ST=Hà Nội, C=VN"));
    // No backup key was asked for, so both fields are missing altogether. In the escrow test below
    // encryptionKey is present but empty.
    EXPECT_FALSE(sent.contains(QStringLiteral("pkcs8PrivateKey")));
    EXPECT_FALSE(sent.contains(QStringLiteral("encryptionKey")));

    // The request carries the built subject and verifies against its own key.
    EXPECT_EQ(verifiedSubject(sent),
              QStringLiteral("subject=C=VN,ST=Hà Nội,emailAddress=office@example.test,OU=Finance,"
                             "O=Công ty Thử, Hà Nội,UID=MST:0101234567,CN=Công ty Thử, Hà Nội\n"));

    // The certificate sits in the container of the key pair made for it, and it is reported.
    const Objects after = objects();
    // Has to stop the test on failure, because the lines below index the first certificate.
    ASSERT_EQ(after.certificates.size(), 1u);
    // Comparing with a list of one element checks two things at once: there is a single key, and
    // it lies in the certificate's container.
    EXPECT_EQ(after.publicKeys, std::vector<QByteArray>{after.certificates[0].containerName});
    EXPECT_EQ(after.privateKeys, std::vector<QByteArray>{after.certificates[0].containerName});
    const QJsonObject report = sentRequest(QStringLiteral("setStatusInfo"));
    EXPECT_EQ(report.value(QStringLiteral("requestId")).toInt(), kRequestId);
    // The report names the request by its id and does not repeat the certificate or the type.
    EXPECT_FALSE(report.contains(QStringLiteral("certificate")));
    EXPECT_FALSE(report.contains(QStringLiteral("type")));
}

TEST_F(RequestSubmissionTest, EscrowedKeyIsSealedForTheServiceAndImportedIntoTheToken) {
    start();
    const SubmissionOutcome outcome = submit(pendingRegistration(true), enterpriseInput());
    ASSERT_TRUE(outcome.certificateInstalled);

    const QJsonObject sent = sentRequest(QStringLiteral("sendCsr"));
    EXPECT_EQ(sent.value(QStringLiteral("encryptionId")).toInt(), 3);
    // The default "absent" would be returned if the field were missing, so comparing with an empty
    // string proves that the field was sent, and sent empty.
    EXPECT_EQ(sent.value(QStringLiteral("encryptionKey")).toString(QStringLiteral("absent")),
              QString());
    // Sealed in 256-byte blocks for the service's 2048-bit key: never the PKCS#8 in the clear.
    const QByteArray sealed =
        QByteArray::fromBase64(sent.value(QStringLiteral("pkcs8PrivateKey")).toString().toLatin1());
    // Needed before the size check, since an empty value would also leave a remainder of 0.
    ASSERT_FALSE(sealed.isEmpty());
    EXPECT_EQ(sealed.size() % 256, 0);
    EXPECT_FALSE(sealed.contains(QByteArray::fromHex("020100300d06092a864886f70d0101010500")));
    // The service opened it with its own key and found the request's key in it.
    const QJsonObject escrow = requests(QStringLiteral("sendCsr"))
                                   .last()
                                   .value(QStringLiteral("escrow"))
                                   .toArray()
                                   .first()
                                   .toObject();
    EXPECT_TRUE(escrow.value(QStringLiteral("opened")).toBool());
    EXPECT_TRUE(escrow.value(QStringLiteral("matchesCsr")).toBool());

    const Objects after = objects();
    ASSERT_EQ(after.certificates.size(), 1u);
    // The one private key sits beside its certificate, so sending a sealed copy to the service
    // does not cost the token its own key.
    EXPECT_EQ(after.privateKeys, std::vector<QByteArray>{after.certificates[0].containerName});
}

TEST_F(RequestSubmissionTest, KeyPairsLeftWithoutCertificateGoButCertifiedOnesStay) {
    start();
    // Made before the first submission, so the token already holds a pair without a certificate
    // when the registration begins.
    const QByteArray stray = strayKeyPair();
    ASSERT_FALSE(stray.isEmpty());
    ASSERT_TRUE(submit(pendingRegistration(), enterpriseInput()).certificateInstalled);
    // Remembered now because the position of this certificate in the listing after the second
    // registration is not relied on.
    const QByteArray first = objects().certificates.at(0).containerName;

    // A second registration keeps the first certificate's pair.
    ASSERT_TRUE(submit(pendingRegistration(), enterpriseInput()).certificateInstalled);
    const Objects after = objects();
    ASSERT_EQ(after.certificates.size(), 2u);
    std::vector<QByteArray> certified{after.certificates[0].containerName,
                                      after.certificates[1].containerName};
    EXPECT_TRUE(std::find(certified.begin(), certified.end(), first) != certified.end());
    // Both lists are sorted, so the order of the listing does not matter. Being equal means
    // exactly two private keys, one in each certificate's container, with no third pair left over.
    std::vector<QByteArray> privateKeys = after.privateKeys;
    std::sort(privateKeys.begin(), privateKeys.end());
    std::sort(certified.begin(), certified.end());
    EXPECT_EQ(privateKeys, certified);
    EXPECT_TRUE(std::find(after.publicKeys.begin(), after.publicKeys.end(), stray) ==
                after.publicKeys.end());
}

// Each failure tells the holder in the form's words, keeps the form open and leaves the token
// as it was.
struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // characters that GoogleTest accepts there.
    const char* name;
    // Names the PKCS#11 call that is to fail and the result it gives, as in C_Sign:*=0x30. It is
    // passed through an environment variable, which is not set when the text is empty.
    const char* faults;   // for the simulated module
    bool unreachable;     // the service address answers nothing
    QJsonObject answers;  // of the reference service
    QStringList messages;
    MessageIcon icon;
    // Stays 0 when no answer came from the service; otherwise it is the code in the answer, such
    // as 1 for the refusal below.
    int lastResponseCode;
};

class SubmissionFailures : public RequestSubmissionTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SubmissionFailures, TellTheHolderAndLeaveNothingHalfMade) {
    const FailureCase& failure = GetParam();
    start({{QStringLiteral("answers"), failure.answers}});
    // Has to come after start, which fills in the inputs with the running service's address.
    if (failure.unreachable) {
        inputs.serviceUrl = QStringLiteral("https://127.0.0.1:1/TokenService/TokenWS");
    }
    if (*failure.faults != '\0') {
        qputenv("NORVANE_SIM_FAULTS", failure.faults);
    }
    const SubmissionOutcome outcome = submit(pendingRegistration(), enterpriseInput());
    // Cleared straight after the submission, so that reading the token below does not meet the
    // same faults and no later test inherits them.
    qunsetenv("NORVANE_SIM_FAULTS");

    EXPECT_FALSE(outcome.closeForm);
    EXPECT_FALSE(outcome.certificateInstalled);
    EXPECT_EQ(outcome.lastResponseCode, failure.lastResponseCode);
    EXPECT_EQ(messageTexts(), failure.messages);
    ASSERT_FALSE(dialogs.messages().isEmpty());
    EXPECT_EQ(dialogs.messages().first().icon, failure.icon);
    EXPECT_FALSE(dialogs.waitOpen());
    // Key generation is made to fail in only one of the cases. In the others a pair that was made
    // for the request must have been removed again for these lists to be empty.
    const Objects after = objects();
    EXPECT_TRUE(after.certificates.empty());
    EXPECT_TRUE(after.publicKeys.empty());
    EXPECT_TRUE(after.privateKeys.empty());
    EXPECT_TRUE(requests(QStringLiteral("setStatusInfo")).isEmpty());
}

// Only the unreachable service is shown with a warning icon. When the service refuses, its own
// message is shown word for word and its code 1 is returned; the other cases show the program's
// own texts and return 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubmissionFailures,
    ::testing::Values(FailureCase{"KeyGenerationFails",
                                  "C_GenerateKeyPair:*=0x30",
                                  false,
                                  {},
                                  {fake(TextId::RequestNotMade)},
                                  MessageIcon::Error,
                                  0},
                      FailureCase{"SigningFails",
                                  "C_Sign:*=0x30",
                                  false,
                                  {},
                                  {fake(TextId::RequestNotMade)},
                                  MessageIcon::Error,
                                  0},
                      FailureCase{"ServiceUnreachable",
                                  "",
                                  true,
                                  {},
                                  {fake(TextId::IssueServiceUnreachable)},
                                  MessageIcon::Warning,
                                  0},
                      FailureCase{
                          "ServiceRefusesForNow",
                          "",
                          false,
                          {{QStringLiteral("sendCsr"),
                            QJsonObject{{QStringLiteral("response"),
                                         QJsonObject{{QStringLiteral("responseCode"), 1},
                                                     {QStringLiteral("responseMessage"),
                                                      QStringLiteral("Not yet approved.")}}}}}},
                          {QStringLiteral("Not yet approved.")},
                          MessageIcon::Error,
                          1}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(RequestSubmissionTest, InputRefusedBeforeAnythingIsMadeOrSent) {
    start();
    struct Case {
        const char* name;
        // Applied to a fresh enterpriseInput in each round, so every case has exactly one thing
        // wrong with it.
        std::function<void(RequestInput&)> change;
        TextId refusal;
    };
    const Case cases[] = {
        {"no organisation", [](RequestInput& in) { in.subject.organization.clear(); },
         TextId::RequiredFieldEmpty},
        {"no province", [](RequestInput& in) { in.subject.province.clear(); },
         TextId::RequiredFieldEmpty},
        {"contact e-mail begins with a digit",
         [](RequestInput& in) { in.emailContract = QStringLiteral("1holder@example.test"); },
         TextId::EmailMustStartWithLetter},
        {"no contact e-mail", [](RequestInput& in) { in.emailContract.clear(); },
         TextId::EmailMustStartWithLetter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialogs live through the whole loop, so this count marks where the current case's
        // messages begin.
        const qsizetype shown = dialogs.messages().size();
        RequestInput input = enterpriseInput();
        c.change(input);
        const SubmissionOutcome outcome = submit(pendingRegistration(), input);
        EXPECT_FALSE(outcome.closeForm);
        EXPECT_EQ(messageTexts().mid(shown), QStringList{fake(c.refusal)});
    }
    // Checked once, after the loop: the dialogs, service and token are shared by all the cases, so
    // a zero here covers each of them. The input is therefore refused before a wait window opens.
    EXPECT_EQ(dialogs.waitShown(), 0);
    EXPECT_TRUE(service->requests().isEmpty());
    EXPECT_TRUE(objects().publicKeys.empty());
}

TEST_F(RequestSubmissionTest, AnAnswerWithoutCertificateClosesTheFormAndKeepsTheNewKeyPair) {
    // Makes the service accept the request without returning a certificate.
    start({{QStringLiteral("issueCertificates"), QJsonObject{{QStringLiteral("enabled"), false}}}});
    const SubmissionOutcome outcome = submit(pendingRegistration(), enterpriseInput());
    // This is not treated as a failure. The form closes and nothing is shown, whereas a refusal
    // shows a message, keeps the form open and removes the new pair.
    EXPECT_TRUE(outcome.closeForm);
    EXPECT_FALSE(outcome.certificateInstalled);
    EXPECT_TRUE(messageTexts().isEmpty());
    EXPECT_TRUE(requests(QStringLiteral("setStatusInfo")).isEmpty());
    // The authority may still hand the certificate out later; its key pair waits for it.
    EXPECT_EQ(objects().privateKeys.size(), 1u);
}

// A certificate on the token with its key pair, as an earlier request left it.
struct HeldCertificate {
    // The private key's file, from which the re-issue test makes the copy that the authority gives
    // back.
    QString keyFile;
    // Kept in lower case, so comparisons with the serial of another certificate ignore case.
    QString serialText;
    QString subjectText;
    QByteArray container;
    // Owned by this struct, so its public key can still be compared after the copy on the token
    // has been replaced or removed.
    X509Ptr certificate;
};

class ReplacementTest : public RequestSubmissionTest {
public:
    // Needs start to have run only for the submission that follows; the certificate comes from the
    // service's PKI directory and goes onto the token through the token tool. The values are read
    // back from the token, so the container is the one the token really uses.
    HeldCertificate holdCertificate() {
        HeldCertificate held;
        const QString pem =
            issueHolderCertificate(ReferenceServiceProcess::pkiDirectory(), work.path(), {});
        EXPECT_FALSE(pem.isEmpty());
        // The key lies beside the certificate under the same name, with .key in place of .pem.
        held.keyFile = QString(pem).replace(QStringLiteral(".pem"), QStringLiteral(".key"));
        token.run({QStringLiteral("import"), kSerial, QStringLiteral("--cert"), pem,
                   QStringLiteral("--key"), held.keyFile});
        Objects before = objects();
        EXPECT_EQ(before.certificates.size(), 1u);
        // The expectation above records the failure but does not stop, so this return keeps
        // front() from being called on an empty list.
        if (before.certificates.empty()) {
            return held;
        }
        TokenCertificate& listed = before.certificates.front();
        // The serial number and subject have to be read before the certificate is moved out of the
        // listing below.
        held.serialText = TokenObjects::serialNumberText(listed.certificate.get()).toLower();
        held.subjectText = X500Name::toText(X509_get_subject_name(listed.certificate.get()));
        held.container = listed.containerName;
        held.certificate = std::move(listed.certificate);
        return held;
    }

    // No subject fields are filled in besides the kind, because a renewal takes its subject from
    // the held certificate. newRequest has to agree with the state's mode: true for a new request,
    // false for a pending one.
    static RequestInput renewalInput(const HeldCertificate& held, bool newRequest) {
        RequestInput input;
        input.subject.kind = ProfileKind::Enterprise;
        input.oldSerialNumber = held.serialText;
        input.certificateSubject = held.subjectText;
        input.certificateSubjectDn = SubjectName::serviceFormOfCertificateSubject(
            held.subjectText, QStringLiteral("Testbed Holder"), newRequest);
        input.certificateContainer = held.container;
        return input;
    }

    // The old certificate is to be deleted either way; newKeyPair decides whether its key pair
    // goes too or signs the request and stays.
    static RequestState pendingRenewal(bool newKeyPair) {
        RequestState state = pendingRegistration();
        state.form = RequestForm::Renewal;
        state.generateNewKeyPair = newKeyPair;
        state.deleteOldCertificate = true;
        return state;
    }

    // Whether the only certificate on the token is a new one whose key is the given one's.
    static bool replacedWithKeyOf(const HeldCertificate& held, EVP_PKEY* key) {
        // The size is tested first because the other two conditions index the first certificate. A
        // different serial number shows that the certificate is new, and EVP_PKEY_eq is compared
        // with 1 because its other results, including errors, do not mean equal.
        const Objects after = objects();
        return after.certificates.size() == 1 &&
               TokenObjects::serialNumberText(after.certificates[0].certificate.get())
                       .compare(held.serialText, Qt::CaseInsensitive) != 0 &&
               EVP_PKEY_eq(X509_get0_pubkey(after.certificates[0].certificate.get()), key) == 1;
    }

    // Holds the certificate and key files, and has to last for the whole test because keyFile is
    // still read after holdCertificate returns.
    QTemporaryDir work;
};

TEST_F(ReplacementTest, RenewalWithTheExistingKeyPairReplacesOnlyTheCertificate) {
    start();
    const HeldCertificate held = holdCertificate();
    const Objects before = objects();

    const SubmissionOutcome outcome = submit(pendingRenewal(false), renewalInput(held, false));
    ASSERT_TRUE(outcome.certificateInstalled);
    EXPECT_TRUE(replacedWithKeyOf(held, X509_get0_pubkey(held.certificate.get())));
    const Objects after = objects();
    // With unchanged key lists and the certificate in its old container, the renewal has swapped
    // the certificate and left the pair where it was.
    EXPECT_EQ(after.privateKeys, before.privateKeys);
    EXPECT_EQ(after.publicKeys, before.publicKeys);
    EXPECT_EQ(after.certificates.at(0).containerName, held.container);

    const QJsonObject sent = sentRequest(QStringLiteral("sendCsr"));
    EXPECT_EQ(sent.value(QStringLiteral("type")).toString(), QStringLiteral("RENEWAL"));
    EXPECT_EQ(sent.value(QStringLiteral("subjectDn")).toString(),
              QStringLiteral("CN=Holder, O=Testbed Holder, C=VN"));
    // The input does contain the old serial number, but a pending renewal leaves it out; the new
    // renewal and the pending change of information send it.
    EXPECT_FALSE(sent.contains(QStringLiteral("oldSerialNumber")));
}

TEST_F(ReplacementTest, RenewalWithANewKeyPairTakesTheOldPairAwayWithItsCertificate) {
    start();
    const HeldCertificate held = holdCertificate();
    const SubmissionOutcome outcome = submit(pendingRenewal(true), renewalInput(held, false));
    ASSERT_TRUE(outcome.certificateInstalled);
    const Objects after = objects();
    ASSERT_EQ(after.certificates.size(), 1u);
    // A different container means a new pair was used. The single private key on the next line
    // then shows that the old one is gone.
    EXPECT_NE(after.certificates[0].containerName, held.container);
    EXPECT_EQ(after.privateKeys, std::vector<QByteArray>{after.certificates[0].containerName});
}

// The holder's edits make the new subject; without a new key pair the old key signs it.
TEST_F(ReplacementTest, ChangeOfInformationWithTheExistingKeyPairSendsTheEditedSubject) {
    start();
    const HeldCertificate held = holdCertificate();
    const Objects before = objects();
    // Reuses the renewal's options, that is the old key and deletion of the old certificate, and
    // changes only the form.
    RequestState state = pendingRenewal(false);
    state.form = RequestForm::ChangeInformation;
    RequestInput input = enterpriseInput();
    input.subject.organizationalUnit = QStringLiteral("Kế toán");
    input.subject.email = QStringLiteral("ketoan@example.test");
    input.oldSerialNumber = held.serialText;
    // Tells the submission which key pair on the token is to sign, since no new one is made.
    input.certificateContainer = held.container;

    const SubmissionOutcome outcome = submit(state, input);
    ASSERT_TRUE(outcome.certificateInstalled);
    // Together with the verified signature below, this shows that the old key signed the edited
    // subject and that the new certificate belongs to it.
    EXPECT_TRUE(replacedWithKeyOf(held, X509_get0_pubkey(held.certificate.get())));
    EXPECT_EQ(objects().privateKeys, before.privateKeys);

    const QJsonObject sent = sentRequest(QStringLiteral("sendCsr"));
    EXPECT_EQ(sent.value(QStringLiteral("type")).toString(), QStringLiteral("CHANGE_INFO"));
    EXPECT_EQ(sent.value(QStringLiteral("oldSerialNumber")).toString(), held.serialText);
    EXPECT_EQ(verifiedSubject(sent),
              QStringLiteral("subject=C=VN,ST=Hà Nội,emailAddress=ketoan@example.test,"
                             "OU=Kế toán,O=Công ty Thử, Hà Nội,UID=MST:0101234567,"
                             "CN=Công ty Thử, Hà Nội\n"));
}

// The holder took the certificate off the token while its form was open: nothing is made or sent.
TEST_F(ReplacementTest, CertificateGoneSinceTheFormListedItStopsTheRequest) {
    start();
    const HeldCertificate held = holdCertificate();
    {
        // In a block of its own, so this context is gone before the submissions work with the
        // token.
        TokenContext context;
        context.openSession();
        context.loginUser(kPin.toUtf8());
        TokenObjects::removeCertificateBySerial(held.serialText, context);
    }
    // Taken after the removal, so the comparison at the end shows only what the submissions did.
    const Objects before = objects();
    RequestState newRenewal;
    newRenewal.form = RequestForm::Renewal;
    // Asks for a new key pair, so the old key would not be needed for signing, and still the
    // missing certificate must stop the request.
    RequestState pendingChange = pendingRenewal(true);
    pendingChange.form = RequestForm::ChangeInformation;
    RequestInput change = enterpriseInput();
    change.oldSerialNumber = held.serialText;
    change.certificateContainer = held.container;
    const std::pair<RequestState, RequestInput> cases[] = {
        {newRenewal, renewalInput(held, true)},
        {pendingRenewal(false), renewalInput(held, false)},
        {pendingChange, change},
    };
    for (const auto& [state, input] : cases) {
        // Packs form and mode into one number: the last digit is 1 for a pending request and 0 for
        // a new one.
        SCOPED_TRACE(int(state.form) * 10 + int(state.pendingMode));
        const qsizetype told = messageTexts().size();
        EXPECT_FALSE(submit(state, input).closeForm);
        EXPECT_EQ(messageTexts().mid(told), QStringList{fake(TextId::CertificateNotOnToken)});
    }
    EXPECT_TRUE(requests(QStringLiteral("sendCsr")).isEmpty());
    EXPECT_TRUE(requests(QStringLiteral("requestCertificate")).isEmpty());
    EXPECT_EQ(objects().privateKeys, before.privateKeys);
    EXPECT_EQ(objects().publicKeys, before.publicKeys);
}

TEST_F(ReplacementTest, NewRenewalAsksTheAuthorityAndLeavesTheTokenAlone) {
    start();
    const HeldCertificate held = holdCertificate();
    const Objects before = objects();
    RequestState state;
    state.form = RequestForm::Renewal;
    // Index 1 picks profile 22, which must be the id sent. A pending request takes its profile
    // from certificationProfileId instead.
    state.profiles = {{21, QStringLiteral("Enterprise")}, {22, QStringLiteral("Enterprise 3")}};
    state.profileIndex = 1;
    const SubmissionOutcome outcome = submit(state, renewalInput(held, true));
    EXPECT_TRUE(outcome.closeForm);
    EXPECT_EQ(messageTexts(), QStringList{fake(TextId::RenewalSent)});

    const QJsonObject sent = sentRequest(QStringLiteral("requestCertificate"));
    EXPECT_EQ(sent.value(QStringLiteral("type")).toString(), QStringLiteral("RENEWAL"));
    EXPECT_EQ(sent.value(QStringLiteral("oldSerialNumber")).toString(), held.serialText);
    EXPECT_EQ(sent.value(QStringLiteral("certificationProfileId")).toInt(), 22);
    EXPECT_FALSE(sent.contains(QStringLiteral("csr")));
    EXPECT_FALSE(sent.contains(QStringLiteral("requestId")));
    // A new request only asks: no key is made, and the old certificate stays on the token although
    // a renewal has been sent for it.
    const Objects after = objects();
    EXPECT_EQ(after.privateKeys, before.privateKeys);
    EXPECT_EQ(after.certificates.size(), 1u);
}

// The authority gives back the key pair it holds, sealed one of its two ways; the token gets it
// again and the new certificate is for it.
TEST_F(ReplacementTest, ReIssueRestoresTheEscrowedKeyEitherWay) {
    start();
    const HeldCertificate held = holdCertificate();
    // Turns the held key into unencrypted PKCS#8 in DER form, the content that is sealed below on
    // the authority's behalf.
    const ProgramRun pkcs8 = runProgram(
        QStringLiteral("openssl"),
        {QStringLiteral("pkcs8"), QStringLiteral("-topk8"), QStringLiteral("-nocrypt"),
         QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-in"), held.keyFile});
    ASSERT_EQ(pkcs8.exitCode, 0);
    // The test plays the authority here: what it seals with this client file is what the
    // submission has to open.
    QFile clientFile(ReferenceServiceProcess::pkiFile(QStringLiteral("client.pem")));
    ASSERT_TRUE(clientFile.open(QIODevice::ReadOnly));
    const QByteArray client = clientFile.readAll();
    const QString der = QString::fromLatin1(pkcs8.out.toBase64());
    // The key text is the start of the base64 of what the client key opens.
    const QByteArray secret("escrow key bytes");
    // The 16 bytes become 24 base64 characters, and the first 16 of those serve as the Triple DES
    // key text.
    const QString keyText = QString::fromLatin1(secret.toBase64().left(16));

    for (const int encryptionId : {3, 1}) {
        SCOPED_TRACE(encryptionId);
        // The token has lost the key pair: the certificates go with their pairs.
        for (const TokenCertificate& certificate : objects().certificates) {
            // The first round removes the held certificate, the second the one installed by the
            // first. Without this the final check would find more than the one certificate it
            // requires.
            TokenContext context;
            context.openSession();
            context.loginUser(kPin.toUtf8());
            TokenObjects::removeCertificateBySerial(
                TokenObjects::serialNumberText(certificate.certificate.get()), context);
        }
        RequestState state = pendingRegistration();
        state.form = RequestForm::ReIssue;
        // The key is to come from the escrow, so no new pair may take its place.
        state.generateNewKeyPair = false;
        state.encryptionId = encryptionId;
        // With 3 the key itself is sealed for the client. With 1 the client key opens only the
        // secret, and the PKCS#8 data is encrypted with the key text taken from it.
        if (encryptionId == 3) {
            state.escrowedKey = Sealing::encryptForService(der, client);
        } else {
            state.encryptionKey =
                Sealing::encryptForService(QString::fromLatin1(secret.toBase64()), client);
            state.escrowedKey =
                QString::fromLatin1(TripleDes::encrypt(pkcs8.out, keyText.toLatin1())->toBase64());
        }
        const SubmissionOutcome outcome = submit(state, enterpriseInput());
        ASSERT_TRUE(outcome.certificateInstalled);
        // The held certificate left the token in the first round, but the test still owns its
        // copy, so both rounds are measured against the same original key.
        EXPECT_TRUE(replacedWithKeyOf(held, X509_get0_pubkey(held.certificate.get())));
    }

    // A key that does not open is never half restored.
    RequestState broken = pendingRegistration();
    broken.form = RequestForm::ReIssue;
    broken.generateNewKeyPair = false;
    broken.encryptionId = 3;
    broken.escrowedKey = QStringLiteral("bm90IGEga2V5");
    // The two rounds above have already sent their requests, so the count has to stay the same
    // rather than be zero.
    const int sendCsrBefore = requests(QStringLiteral("sendCsr")).size();
    const Objects before = objects();
    EXPECT_FALSE(submit(broken, enterpriseInput()).closeForm);
    EXPECT_EQ(messageTexts().last(), fake(TextId::RequestNotMade));
    EXPECT_EQ(requests(QStringLiteral("sendCsr")).size(), sendCsrBefore);
    // The pair restored in the second round is still on the token and has to survive the failed
    // attempt.
    EXPECT_EQ(objects().privateKeys, before.privateKeys);
}

// The compensation prompt's request: the holder's own PIN, the certificate looked up on the token
// by the serial the authority named, then the pending pipeline.
class CompensationTest : public ReplacementTest {
public:
    // The state is derived by openCompensation from an item as the authority sends it, so these
    // tests cover that step as well.
    static RequestState compensation(bool newKeyPair) {
        TokenWs::CertificateRequest item;
        item.requestId = kRequestId;
        item.sessionId = QStringLiteral("session-41");
        item.certificationProfileId = 21;
        item.keysize = 1024;
        item.generateNewKeyPair = newKeyPair;
        item.deleteOldCertficate = true;
        item.backupKeyEnabled = true;  // never honoured: a compensation's key stays on the token
        return openCompensation(item);
    }

    static RequestInput confirmed(const QString& oldSerial, const QString& pin = kPin) {
        RequestInput input;
        input.oldSerialNumber = oldSerial;
        QByteArray bytes = pin.toUtf8();
        // Shared, so a test can keep hold of the PIN and look at it after the submission. A new
        // one is made for each input, because a submission empties it.
        input.pin = std::make_shared<Secret>(Secret::take(bytes));
        return input;
    }

    // A login made elsewhere must not count for the prompt.
    static void logInElsewhere() {
        TokenContext context;
        context.openSession();
        context.loginUser(kPin.toUtf8());
    }
};

TEST_F(CompensationTest, NewKeyPairReplacesTheCertificateAndItsPair) {
    start();
    const HeldCertificate held = holdCertificate();
    // The held serial number is in lower case. Passing it in upper case shows that the lookup on
    // the token ignores case and that the text is sent on as it was given.
    const QString oldSerial = held.serialText.toUpper();
    RequestInput input = confirmed(oldSerial);
    const std::shared_ptr<Secret> pin = input.pin;

    const SubmissionOutcome outcome = submit(compensation(true), input);
    EXPECT_TRUE(outcome.closeForm);
    EXPECT_TRUE(outcome.certificateInstalled);
    EXPECT_EQ(messageTexts(), QStringList{fake(TextId::CertificateInstalled)});
    EXPECT_TRUE(pin->isEmpty());
    EXPECT_FALSE(dialogs.waitOpen());

    const QJsonObject sent = sentRequest(QStringLiteral("sendCsr"));
    EXPECT_EQ(sent.value(QStringLiteral("type")).toString(), QStringLiteral("COMPENSATION"));
    EXPECT_EQ(sent.value(QStringLiteral("certType")).toString(), QStringLiteral("ENTERPRISE"));
    EXPECT_EQ(sent.value(QStringLiteral("oldSerialNumber")).toString(), oldSerial);
    EXPECT_EQ(sent.value(QStringLiteral("requestId")).toInt(), kRequestId);
    EXPECT_EQ(sent.value(QStringLiteral("sessionId")).toString(), QStringLiteral("session-41"));
    EXPECT_EQ(sent.value(QStringLiteral("certificationProfileId")).toInt(), 21);
    // The confirmed input holds no subject at all; this one comes from the certificate found by
    // its serial number.
    EXPECT_EQ(sent.value(QStringLiteral("subjectDn")).toString(),
              QStringLiteral("CN=Holder, O=Testbed Holder, C=VN"));
    // The sealed key is among the absent fields although the item has backupKeyEnabled set.
    for (const char* absent : {"phoneContract", "emailContract", "caName", "pkcs8PrivateKey"}) {
        EXPECT_FALSE(sent.contains(QLatin1String(absent))) << absent;
    }

    const Objects after = objects();
    ASSERT_EQ(after.certificates.size(), 1u);
    // The new container together with the one-element lists below shows that the old pair went
    // with its certificate, its public key included.
    EXPECT_NE(after.certificates[0].containerName, held.container);
    EXPECT_EQ(after.privateKeys, std::vector<QByteArray>{after.certificates[0].containerName});
    EXPECT_EQ(after.publicKeys, std::vector<QByteArray>{after.certificates[0].containerName});
    EXPECT_EQ(sentRequest(QStringLiteral("setStatusInfo")).value(QStringLiteral("requestId")),
              kRequestId);
}

TEST_F(CompensationTest, WithoutNewKeyPairTheOldKeySignsAndStays) {
    start();
    const HeldCertificate held = holdCertificate();
    const Objects before = objects();

    const SubmissionOutcome outcome = submit(compensation(false), confirmed(held.serialText));
    ASSERT_TRUE(outcome.certificateInstalled);
    EXPECT_TRUE(replacedWithKeyOf(held, X509_get0_pubkey(held.certificate.get())));
    const Objects after = objects();
    EXPECT_EQ(after.privateKeys, before.privateKeys);
    EXPECT_EQ(after.publicKeys, before.publicKeys);
    EXPECT_EQ(after.certificates.at(0).containerName, held.container);

    const QByteArray der = QByteArray::fromBase64(
        sentRequest(QStringLiteral("sendCsr")).value(QStringLiteral("csr")).toString().toLatin1());
    // d2i_X509_REQ moves the pointer it is given past the data it has read, so it gets a separate
    // one. It returns null if the bytes are no request, which is checked before the key is taken
    // out.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    const std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> csr(
        d2i_X509_REQ(nullptr, &bytes, der.size()), &X509_REQ_free);
    ASSERT_TRUE(csr);
    // Looks at the key in the request itself, not only the one in the issued certificate, to show
    // that the old pair was used from the start.
    EXPECT_EQ(
        EVP_PKEY_eq(X509_REQ_get0_pubkey(csr.get()), X509_get0_pubkey(held.certificate.get())), 1);
}

// Each stop tells the holder why; the ones before the service keep the prompt open and send
// nothing, the service's own answers close it. The token keeps what it had.
struct CompensationStop {
    const char* name;
    int wrongPinsBefore;  // spent of the token's 5 tries before OK
    // What the holder types into the prompt; the token's own PIN stays the same in all cases.
    QString pin;
    bool certificateRemoved;
    const char* faults;
    bool unreachable;
    QJsonObject answers;
    QStringList messages;
    MessageIcon icon;
    bool sendCsr;    // the request reached the service
    bool closeForm;  // the prompt ends
};

class CompensationStops : public CompensationTest,
                          public ::testing::WithParamInterface<CompensationStop> {};

TEST_P(CompensationStops, TellTheHolderAndKeepTheToken) {
    const CompensationStop& stop = GetParam();
    start({{QStringLiteral("answers"), stop.answers}});
    // Comes before the faults, the wrong PINs and the listing, because putting the certificate on
    // the token and reading it back must succeed in every case.
    const HeldCertificate held = holdCertificate();
    logInElsewhere();
    if (stop.certificateRemoved) {
        TokenContext context;
        context.openSession();
        TokenObjects::removeCertificateBySerial(held.serialText, context);
    }
    if (stop.unreachable) {
        inputs.serviceUrl = QStringLiteral("https://127.0.0.1:1/TokenService/TokenWS");
    }
    // Read after the optional removal, so a certificate that the test itself took away does not
    // count as a change.
    const Objects before = objects();
    // After the listing above, whose own login gives the PIN its tries back.
    TokenContext elsewhere;
    elsewhere.openSession();
    // With 5 tries, two wrong ones leave 3, and the prompt's own wrong PIN brings that to 2, the
    // number in the expected message. Four leave just 1, so the prompt then stands at the final
    // try.
    for (int i = 0; i < stop.wrongPinsBefore; ++i) {
        elsewhere.loginUser(QByteArrayView("99999999"));
    }
    // Set only now, so that the faults meet the submission and not the preparation above.
    if (*stop.faults != '\0') {
        qputenv("NORVANE_SIM_FAULTS", stop.faults);
    }
    const SubmissionOutcome outcome =
        submit(compensation(true), confirmed(held.serialText, stop.pin));
    qunsetenv("NORVANE_SIM_FAULTS");

    EXPECT_EQ(outcome.closeForm, stop.closeForm);
    EXPECT_FALSE(outcome.certificateInstalled);
    EXPECT_EQ(messageTexts(), stop.messages);
    ASSERT_FALSE(dialogs.messages().isEmpty());
    // Only the first message is checked for its icon. When the PIN gets locked that is the
    // final-try question, which is why that case expects a warning.
    EXPECT_EQ(dialogs.messages().first().icon, stop.icon);
    EXPECT_FALSE(dialogs.waitOpen());
    EXPECT_EQ(requests(QStringLiteral("sendCsr")).isEmpty(), !stop.sendCsr);
    EXPECT_TRUE(requests(QStringLiteral("setStatusInfo")).isEmpty());
    // The public keys show every pair: once the PIN is locked the private ones are out of sight.
    const Objects after = objects();
    EXPECT_EQ(after.certificates.size(), before.certificates.size());
    EXPECT_EQ(after.publicKeys, before.publicKeys);
}

const QString kWrongPin = QStringLiteral("00000000");
// Makes sendCsr answer with code 3 and a text, and that text is what the holder is expected to
// read.
const QJsonObject kRefusal{
    {QStringLiteral("sendCsr"),
     QJsonObject{{QStringLiteral("response"),
                  QJsonObject{{QStringLiteral("responseCode"), 3},
                              {QStringLiteral("responseMessage"),
                               QStringLiteral("Certificate already replaced.")}}}}}};

// Here an unreachable or refusing service ends the prompt, while a registration form stays open
// for both. No answer is queued in this suite, so the final-try question counts as answered with
// Yes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompensationStops,
    ::testing::Values(CompensationStop{"TokenUnreadable",
                                       0,
                                       kPin,
                                       false,
                                       "C_GetTokenInfo:*=0x30",
                                       false,
                                       {},
                                       {fake(TextId::TokenUnreadable)},
                                       MessageIcon::Error,
                                       false,
                                       false},
                      CompensationStop{"WrongPinTwoTriesLeft",
                                       2,
                                       kWrongPin,
                                       false,
                                       "",
                                       false,
                                       {},
                                       {fake(TextId::WrongPinTriesLeft) + QStringLiteral("2")},
                                       MessageIcon::Error,
                                       false,
                                       false},
                      // The final try, sent after the holder's Yes.
                      CompensationStop{"WrongPinLocksThePin",
                                       4,
                                       kWrongPin,
                                       false,
                                       "",
                                       false,
                                       {},
                                       {fake(TextId::PinFinalTryQuestion), fake(TextId::PinLocked)},
                                       MessageIcon::Warning,
                                       false,
                                       false},
                      CompensationStop{"CertificateRemovedBeforeOk",
                                       0,
                                       kPin,
                                       true,
                                       "",
                                       false,
                                       {},
                                       {fake(TextId::CertificateNotOnToken)},
                                       MessageIcon::Error,
                                       false,
                                       false},
                      CompensationStop{"KeyPairNotMade",
                                       0,
                                       kPin,
                                       false,
                                       "C_GenerateKeyPair:*=0x30",
                                       false,
                                       {},
                                       {fake(TextId::RequestNotMade)},
                                       MessageIcon::Error,
                                       false,
                                       false},
                      CompensationStop{"ServiceUnreachable",
                                       0,
                                       kPin,
                                       false,
                                       "",
                                       true,
                                       {},
                                       {fake(TextId::ServiceUnreachable)},
                                       MessageIcon::Error,
                                       false,
                                       true},
                      CompensationStop{"ServiceRefuses",
                                       0,
                                       kPin,
                                       false,
                                       "",
                                       false,
                                       kRefusal,
                                       {QStringLiteral("Certificate already replaced.")},
                                       MessageIcon::Error,
                                       true,
                                       true}),
    [](const ::testing::TestParamInfo<CompensationStop>& info) { return info.param.name; });

// On the final try the holder who answers No sends nothing: the try stays, the prompt stays open.
TEST_F(CompensationTest, FinalTryDeclinedSendsNothing) {
    start({});
    const HeldCertificate held = holdCertificate();
    logInElsewhere();
    TokenContext elsewhere;
    elsewhere.openSession();
    // Spends four of the five tries, so the next wrong PIN would lock the token.
    for (int i = 0; i < 4; ++i) {
        elsewhere.loginUser(QByteArrayView("99999999"));
    }
    // Has to be queued before the submission, which asks the question while it runs.
    dialogs.queueAnswer(false);
    const SubmissionOutcome outcome =
        submit(compensation(true), confirmed(held.serialText, kWrongPin));
    EXPECT_FALSE(outcome.closeForm);
    EXPECT_EQ(messageTexts(), QStringList{fake(TextId::PinFinalTryQuestion)});
    EXPECT_TRUE(requests(QStringLiteral("sendCsr")).isEmpty());
    // Read through the context that is already open. Calling objects() first would log in with the
    // correct PIN and give the tries back, which would hide whether the last one had been spent.
    PinStatus status;
    ASSERT_EQ(elsewhere.readPinStatus(status), PinStatusResult::Read);
    EXPECT_EQ(status.userLeft, 1);
}

}  // namespace
