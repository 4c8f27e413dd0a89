// Commands the reference service hands out as the authority does: PINs sealed under the shared
// key, and work queued while the service runs, as between two insertions of a token.
#include "crypto/Sealing.h"
#include "requests/SubjectName.h"
#include "service/CallFrame.h"
#include "service/TokenWsClient.h"
#include "tests/service/ReferenceServiceProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace {

using namespace TokenWs;

// The serial tokenInfo asks for by default, so a test that files its scenario under it need not
// name a serial again.
const QString kSerial = QStringLiteral("TM-QUEUE-01");

// Malformed JSON gives an empty object without any error, so a slip in a test's literal shows only
// later, as answers that lack what the test expects.
QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Reads the scenario from the source tree, so TM_SOURCE_DIR has to be set in the test's
// environment. A file that cannot be opened gives an empty object, not a failure at this point.
QJsonObject demoScenario() {
    QFile demo(qEnvironmentVariable("TM_SOURCE_DIR") +
               QStringLiteral("/testbed/tokenws/demo-scenario.json"));
    return demo.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(demo.readAll()).object()
                                          : QJsonObject();
}

// Wraps one token as {"tokens": {serial: token}}, the shape both the scenario and the queued files
// have.
QJsonObject scenarioWith(const QString& serial, const QJsonObject& token) {
    return {{QStringLiteral("tokens"), QJsonObject{{serial, token}}}};
}

// What the client reads from a sealed PIN, with the limits it applies to SO and user PINs.
std::optional<QByteArray> opened(const std::optional<QString>& sealed, int innerLimit) {
    // A PIN absent from the answer and one that does not unwrap both come out as nullopt. A test
    // that expects nullopt therefore has to check separately that the field did arrive.
    if (!sealed) {
        return std::nullopt;
    }
    // The limit is handed on as given: the tests pass 128 for SO PINs, new ones included, and 64
    // for user PINs.
    return Sealing::unwrapPin(*sealed, innerLimit, ReferenceServiceProcess::tripleDesKey());
}

// Each test starts its own service process, so queued files and reported commands do not carry
// over. start() has to come first, because the other helpers dereference service_, which is null
// until then.
class ReferenceServiceQueueTest : public ::testing::Test {
protected:
    // The assertion leaves only this helper. The test body still runs on after a failed start,
    // with the failure already recorded.
    void start(const QJsonObject& scenario, const QStringList& arguments = {}) {
        service_ = std::make_unique<ReferenceServiceProcess>(scenario, arguments);
        ASSERT_TRUE(service_->started()) << service_->failure().toStdString();
    }

    // Goes through the real client over the process's transport, so the client's own writing and
    // reading of messages takes part in what these tests see.
    CallResult call(ServiceOperation operation, const TokenWSRequest& request) const {
        return TokenWsClient::call(service_->transport(), operation, request);
    }

    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // When the call brings no response, a default one is returned, so that the caller can go on
    // without dereferencing an empty optional.
    TokenWSResponse tokenInfo(const QString& serial = kSerial) const {
        const CallResult result =
            call(ServiceOperation::GetTokenInfo, ReferenceServiceProcess::requestFor(serial));
        EXPECT_EQ(result.error, 0);
        EXPECT_TRUE(result.response && result.response->responseCode == 0);
        return result.response.value_or(TokenWSResponse{});
    }

    // Without QDir::Hidden, names that begin with a dot would be left out, and the test of
    // rejected files counts on seeing one. Sorting by name lets the result be compared with a
    // fixed list.
    QStringList queueContents() const {
        return QDir(service_->queueDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    std::unique_ptr<ReferenceServiceProcess> service_;
};

TEST_F(ReferenceServiceQueueTest, SealedPinsOpenWithTheClientsUnwrappingAndPlainOnesStay) {
    // The PINs differ in what they ask of the sealing: 16 characters fill whole 8-byte triple DES
    // blocks, one character does not, and the Vietnamese one has more bytes than characters. The
    // last SO PIN is a plain string, not an object with "seal", so it must go out as it is
    // written.
    start(scenarioWith(kSerial, parse(R"({"tokenBehaviors": [
        {"type": "INITIALIZE", "sopin": {"seal": "SoPin-16-chars!!"}, "userpin": {"seal": "1"}},
        {"type": "CHANGE_SOPIN", "sopin": {"seal": "87654321"}, "newSopin": {"seal": "Mật khẩu"}},
        {"type": "UNLOCK", "sopin": "not-a-sealed-pin", "userpin": {"seal": "12345678"}}
    ]})")));

    // Sealed afresh at every answer: the second one opens as well as the first.
    for (int round = 0; round < 2; ++round) {
        const QList<TokenBehavior> behaviors = tokenInfo().tokenBehaviors;
        // Has to be an ASSERT, as the lines below index up to 2 and a shorter list would be read
        // past its end.
        ASSERT_EQ(behaviors.size(), 3);
        EXPECT_EQ(opened(behaviors[0].sopin, 128), QByteArray("SoPin-16-chars!!"));
        EXPECT_EQ(opened(behaviors[0].userpin, 64), QByteArray("1"));
        EXPECT_EQ(opened(behaviors[1].sopin, 128), QByteArray("87654321"));
        // Unwrapping gives bytes, so the expected text is compared in its UTF-8 form.
        EXPECT_EQ(opened(behaviors[1].newSopin, 128), QStringLiteral("Mật khẩu").toUtf8());
        // The first check shows that the plain text arrived unchanged. Only with it does the
        // nullopt below mean that the client refused the PIN, and not that the field was missing.
        EXPECT_EQ(behaviors[2].sopin, QStringLiteral("not-a-sealed-pin"));
        EXPECT_EQ(opened(behaviors[2].sopin, 128), std::nullopt);
        EXPECT_EQ(opened(behaviors[2].userpin, 64), QByteArray("12345678"));
    }
}

// A PIN to seal needs a key the client can use, and must fit what the client takes.
TEST(ReferenceServiceSealingStartTest, StartsOnlyWhenEveryPinCanBeSealed) {
    // keyLine is written as a whole line of the secrets file, so an empty one means that the file
    // names no such key at all.
    struct Case {
        const char* keyLine;
        QString pin;
        bool starts;
    };
    // The first, third, fourth and fifth rows share one PIN and vary the key: 16 characters start,
    // while none, 8 and 17 do not. The last row has the good key and an 80-digit PIN, so there the
    // PIN's length alone stops the start.
    const Case cases[] = {
        {"tripleDesKey=T3stK1eyT3stK2ey", QStringLiteral("12345678"), true},
        {"tripleDesKey=T3stK1eyT3stK2ey", QString(16, QLatin1Char('9')), true},
        {"", QStringLiteral("12345678"), false},
        {"tripleDesKey=T3stK1ey", QStringLiteral("12345678"), false},
        {"tripleDesKey=T3stK1eyT3stK2eyX", QStringLiteral("12345678"), false},
        {"tripleDesKey=T3stK1eyT3stK2ey", QString(80, QLatin1Char('9')), false},
    };
    QTemporaryDir work;
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.keyLine) + " / PIN of " + std::to_string(row.pin.size()));
        const QString secrets = work.filePath(QStringLiteral("secrets.ini"));
        QFile file(secrets);
        // Every row writes the same path, so the file is truncated to keep nothing of the row
        // before.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The client's id and secret are the ones the process helper uses elsewhere, which leaves
        // the key line as the only thing in the file that varies.
        file.write("[keys]\nclientId=" + ReferenceServiceProcess::clientId() + "\nclientSecret=" +
                   ReferenceServiceProcess::clientSecret() + '\n' + row.keyLine + '\n');
        // Closing writes out what QFile still buffers. The service reads this file while it
        // starts, so this must come before the process is constructed.
        file.close();
        const QJsonObject command{
            {QStringLiteral("type"), QStringLiteral("LOCK")},
            {QStringLiteral("sopin"), QJsonObject{{QStringLiteral("seal"), row.pin}}}};
        // The object lives for one round, so each row has a service process of its own, started
        // with the secrets file just written.
        const ReferenceServiceProcess service(
            scenarioWith(kSerial, {{QStringLiteral("tokenBehaviors"), QJsonArray{command}}}),
            {QStringLiteral("--secrets"), secrets});
        EXPECT_EQ(service.started(), row.starts);
    }
}

TEST_F(ReferenceServiceQueueTest, QueuedCommandIsAnsweredAtTheNextCallUntilReported) {
    // The entry "*" answers for serials that have none of their own. It carries two values, so
    // that the queued work can replace one and leave the other.
    start({{QStringLiteral("tokens"), QJsonObject{{QStringLiteral("*"), parse(R"({"tokenInfo": {
                "stickerContent": "for everyone", "enableMenulink": true}})")}}}});
    EXPECT_TRUE(tokenInfo().tokenBehaviors.isEmpty());

    // Names only kSerial and sets only stickerContent: enableMenulink must still come from "*",
    // and other serials must see no change.
    ASSERT_TRUE(service_->queueWork({{QStringLiteral("tokens"), QJsonObject{{kSerial, parse(R"({
              "tokenBehaviors": [{"type": "UNLOCK", "userpin": {"seal": "12345678"}}],
              "tokenInfo": {"stickerContent": "for this token"}})")}}}}));
    const TokenWSResponse queued = tokenInfo();
    ASSERT_EQ(queued.tokenBehaviors.size(), 1);
    EXPECT_EQ(queued.tokenBehaviors[0].type, QStringLiteral("UNLOCK"));
    EXPECT_EQ(opened(queued.tokenBehaviors[0].userpin, 64), QByteArray("12345678"));
    ASSERT_TRUE(queued.tokenInfo);
    EXPECT_EQ(queued.tokenInfo->stickerContent, QStringLiteral("for this token"));
    EXPECT_TRUE(queued.tokenInfo->enableMenulink);  // the rest as "*" has it
    // An accepted file is gone from the directory once a call has taken it in, whereas a refused
    // one would remain under a name ending in ".rejected".
    EXPECT_TRUE(queueContents().isEmpty());

    // Other tokens still answer as "*".
    const TokenWSResponse other = tokenInfo(QStringLiteral("TM-QUEUE-02"));
    EXPECT_TRUE(other.tokenBehaviors.isEmpty());
    ASSERT_TRUE(other.tokenInfo);
    EXPECT_EQ(other.tokenInfo->stickerContent, QStringLiteral("for everyone"));

    TokenWSRequest report = ReferenceServiceProcess::requestFor(kSerial);
    // Only the type is filled in, which is enough for the service to recognise the queued UNLOCK
    // as reported.
    report.tokenBehaviors.append(
        {std::nullopt, std::nullopt, QStringLiteral("UNLOCK"), std::nullopt});
    ASSERT_EQ(call(ServiceOperation::SetStatusInfo, report).error, 0);
    const TokenWSResponse after = tokenInfo();
    // The report removes the command alone. The token information that came in the same file stays
    // in force for this serial.
    EXPECT_TRUE(after.tokenBehaviors.isEmpty());
    ASSERT_TRUE(after.tokenInfo);
    EXPECT_EQ(after.tokenInfo->stickerContent, QStringLiteral("for this token"));
}

TEST_F(ReferenceServiceQueueTest, RejectedFilesAreSetAsideAndLaterWorkStillArrives) {
    // The scenario's own item has requestId 5, the misshapen file tries to bring 6 and the good
    // one brings 7, so the ids in the answer tell which sources were taken.
    start(scenarioWith(kSerial, parse(R"({"workItems": [{"type": "ISSUE", "requestId": 5}]})")));
    // The QFile goes out of scope when the lambda returns, which closes it, so the bytes are on
    // disk before the next call to the service.
    const auto put = [&](const QString& name, const QByteArray& bytes) {
        QFile file(QDir(service_->queueDir()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // Three ways to be refused: JSON that breaks off, valid JSON with an object where workItems
    // needs an array, and a "seal" that is a number, not a string.
    put(QStringLiteral("0-broken.json"), "{\"tokens\": {");
    put(QStringLiteral("1-misshapen.json"),
        "{\"tokens\": {\"" + kSerial.toUtf8() + "\": {\"workItems\": {\"requestId\": 6}}}}");
    put(QStringLiteral("2-unsealable.json"), "{\"tokens\": {\"" + kSerial.toUtf8() +
                                                 "\": {\"tokenBehaviors\": [{\"type\": \"LOCK\", "
                                                 "\"sopin\": {\"seal\": 1234}}]}}}");
    // Valid content under a hidden name. It must be left alone, neither taken in nor set aside, as
    // a file still being written would be.
    put(QStringLiteral(".being-written"), "{\"tokens\": {}}");
    // Written by the script a shell session uses, from its standard input.
    QProcess queueWork;
    queueWork.start(
        qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/testbed/tokenws/queue-work"),
        {service_->queueDir()});
    queueWork.write("{\"tokens\": {\"" + kSerial.toUtf8() +
                    "\": {\"workItems\": [{\"type\": \"RENEWAL\", \"requestId\": 7}]}}}");
    // Ends the script's standard input. A reader that waits for the end of its input would
    // otherwise not finish, and the wait below would run out.
    queueWork.closeWriteChannel();
    // The script has to be done before tokenInfo is called, since the queued file must be in the
    // directory when the service looks there.
    ASSERT_TRUE(queueWork.waitForFinished(30000));
    ASSERT_EQ(queueWork.exitCode(), 0);

    const TokenWSResponse answer = tokenInfo();
    QList<int> requestIds;
    for (const CertificateRequest& item : answer.certificateRequests) {
        // An item without an id becomes -1, so it breaks the comparison below and cannot slip
        // through.
        requestIds.append(item.requestId.value_or(-1));
    }
    // The scenario's item comes first and the queued one is added after it. The 6 of the misshapen
    // file must not appear, and neither must its refusal keep 7 from arriving.
    EXPECT_EQ(requestIds, QList<int>({5, 7}));
    EXPECT_TRUE(answer.tokenBehaviors.isEmpty());
    // The script's own file is missing from this list because it was taken in. The dot sorts
    // before the digits, which puts the hidden file first.
    EXPECT_EQ(queueContents(), QStringList({QStringLiteral(".being-written"),
                                            QStringLiteral("0-broken.json.rejected"),
                                            QStringLiteral("1-misshapen.json.rejected"),
                                            QStringLiteral("2-unsealable.json.rejected")}));
}

// The demo resets the demo token's user PIN to the one it has, so the demo stays usable.
TEST_F(ReferenceServiceQueueTest, DemoTokenIsToldToUnlockWithItsOwnPins) {
    start(demoScenario());

    const TokenWSResponse answer = tokenInfo(QStringLiteral("DEMO0000000001"));
    ASSERT_EQ(answer.tokenBehaviors.size(), 1);
    EXPECT_EQ(answer.tokenBehaviors[0].type, QStringLiteral("UNLOCK"));
    EXPECT_EQ(opened(answer.tokenBehaviors[0].sopin, 128), QByteArray("87654321"));
    EXPECT_EQ(opened(answer.tokenBehaviors[0].userpin, 64), QByteArray("12345678"));
    ASSERT_TRUE(answer.tokenInfo);
    EXPECT_TRUE(answer.tokenInfo->enableMenulink);
    EXPECT_EQ(answer.tokenInfo->menulinkUrl, QStringLiteral("https://news.example.test/"));
    // The second demo serial must get no command, so the UNLOCK is tied to the first token and not
    // given to every serial.
    EXPECT_TRUE(tokenInfo(QStringLiteral("DEMO0000000002")).tokenBehaviors.isEmpty());
}

// The codes the demo tells the holder to type fetch registrations that the registration form
// takes: every value it needs, a profile of the subject's kind and a province of the catalogue.
TEST_F(ReferenceServiceQueueTest, DemoCodesFetchRegistrationsTheCatalogueCovers) {
    start(demoScenario());
    const QString serial = QStringLiteral("DEMO0000000001");
    const CallResult catalogueCall = call(ServiceOperation::GetCertificationProfilesAndCAs,
                                          ReferenceServiceProcess::requestFor(serial));
    ASSERT_TRUE(catalogueCall.response && catalogueCall.response->certificationProfilesAndCAs);
    const CertificationProfilesAndCAs catalogue =
        *catalogueCall.response->certificationProfilesAndCAs;
    ASSERT_EQ(catalogue.certificationProfiles.size(), 1);
    const CertificationProfiles& authority = catalogue.certificationProfiles[0];
    EXPECT_TRUE(authority.usedAsDefault);
    // Each code with the subject kind its registration must parse to, and whether that
    // registration asks for a backup of the key.
    const struct {
        const char* code;
        ProfileKind kind;
        bool backupKey;
    } codes[] = {{"246810", ProfileKind::Enterprise, false},
                 {"135790", ProfileKind::Personal, true}};
    for (const auto& c : codes) {
        TokenWSRequest byCode = ReferenceServiceProcess::requestFor(serial);
        // The code is what selects the registration; the serial stays the same for both.
        byCode.otp = QString::fromLatin1(c.code);
        const CallResult fetched = call(ServiceOperation::GetRequest, byCode);
        ASSERT_TRUE(fetched.response && fetched.response->responseCode == 0) << c.code;
        ASSERT_EQ(fetched.response->certificateRequests.size(), 1) << c.code;
        const CertificateRequest& item = fetched.response->certificateRequests[0];
        EXPECT_EQ(item.type, QStringLiteral("ISSUE")) << c.code;
        EXPECT_TRUE(item.sessionId && item.requestId && item.phoneContract && item.emailContract)
            << c.code;
        EXPECT_TRUE(item.keysize > 0 && item.keysize % 2 == 0) << c.code;
        EXPECT_EQ(item.backupKeyEnabled, c.backupKey) << c.code;

        SubjectFields fields;
        // A registration without a subject is parsed as an empty string, and the checks of kind
        // and province below then judge what that yields.
        SubjectName::parseServiceForm(item.subjectDn.value_or(QString()), fields);
        EXPECT_EQ(fields.kind, c.kind) << c.code;
        EXPECT_TRUE(catalogue.provinces.contains(fields.province)) << c.code;
        // The kind picks the group of profiles, so an enterprise registration that names a
        // personal profile fails here even though the catalogue has that id.
        const std::optional<ProfileGroup>& group = c.kind == ProfileKind::Personal
                                                       ? authority.personalProfile
                                                       : authority.enterpriseProfile;
        ASSERT_TRUE(group) << c.code;
        EXPECT_TRUE(std::any_of(group->profiles.begin(), group->profiles.end(),
                                [&item](const CertificationProfileDetail& profile) {
                                    return profile.certificationProfileId ==
                                           item.certificationProfileId;
                                }))
            << c.code;
    }
    // Neither code leads to a staff registration, so the loop does not reach this group and it is
    // checked on its own.
    EXPECT_TRUE(authority.staffProfile && !authority.staffProfile->profiles.isEmpty());
}

}  // namespace
