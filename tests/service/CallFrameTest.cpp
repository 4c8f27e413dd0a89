// The call frame: what identifies the token, what the holder is told, and the catalogue load.
#include "service/CallFrame.h"
#include "service/CertificationCatalogue.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/service/SilentServer.h"
#include "tests/support/ScriptedDialogs.h"
#include "ui/MainWindowState.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

namespace {

using namespace TokenWs;

// The scenarios register this serial and the frame inputs are built with it, so both sides of a
// call must keep using the same constant.
const QString kSerial = QStringLiteral("TM-FRAME-0001");

// Texts as the tests see them: "text-<number>".
QString numberedText(TextId id) {
    // The id stays readable in the result, so an expectation such as "text-90" pins which text was
    // picked without depending on a language.
    return QStringLiteral("text-%1").arg(int(id));
}

// With no argument the token is known to the service but scripts nothing: {"tokens":
// {"TM-FRAME-0001": {}}}.
QJsonObject scenarioWith(const QJsonObject& token = {}) {
    return {{QStringLiteral("tokens"), QJsonObject{{kSerial, token}}}};
}

// Returns a complete token entry, ready for scenarioWith. For example, "getTokenInfo" with mode
// "stall" becomes {"answers": {"getTokenInfo": {"mode": "stall"}}}. It takes a single answer; a
// sequence of answers for one operation has to be built as an array by the test itself.
QJsonObject answering(const char* operation, const QJsonObject& answer) {
    return {{QStringLiteral("answers"), QJsonObject{{QString::fromLatin1(operation), answer}}}};
}

// The code must be one the frame judges as a refusal; the tests use 7 and 12. The result is a
// whole token entry, so a caller can still insert further keys next to "answers".
QJsonObject refusing(const char* operation, int code, const QString& message) {
    return answering(operation, {{QStringLiteral("response"),
                                  QJsonObject{{QStringLiteral("responseCode"), code},
                                              {QStringLiteral("responseMessage"), message}}}});
}

// Sets just the name and the mark that the choice of a default authority depends on; the other
// members keep their initial state.
CertificationProfiles authority(const char* name, bool usedAsDefault) {
    CertificationProfiles entry;
    entry.caName = QString::fromLatin1(name);
    entry.usedAsDefault = usedAsDefault;
    return entry;
}

TEST(CallFrameTest, AuthenticationCodeIsTheUpperCaseMd5OfSerialIdentifierAndSecret) {
    struct Case {
        QString serial;
        QByteArray clientId;
        QByteArray clientSecret;
        QByteArray code;
    };
    // The first two rows join to the same "abc" and so must give the same digest. That pins a
    // plain concatenation in the order serial, identifier, secret, with no separator, and shows
    // that an empty identifier is accepted.
    const Case cases[] = {
        {QStringLiteral("a"), "b", "c", "900150983CD24FB0D6963F7D28E17F72"},  // MD5 of "abc"
        {QStringLiteral("ab"), "", "c", "900150983CD24FB0D6963F7D28E17F72"},
        // A non-ASCII serial is hashed as UTF-8, not as Latin-1.
        {QStringLiteral("Số-001"), "testbed-client", "secret", "788C778F52A1204F41C29DEF42CB8296"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(authenticationCode(c.serial, c.clientId, c.clientSecret), c.code)
            << c.serial.toStdString();
        // Asked a second time with the same input, the function must give the same code, so
        // nothing may carry over from the call before.
        EXPECT_EQ(authenticationCode(c.serial, c.clientId, c.clientSecret), c.code);
    }
}

// The text is compared as bytes because its layout counts: version comes first, a space stands
// before each colon and no newline ends it. Building it with QJsonDocument would break this, as
// that sorts the keys and leaves out the space before the colon.
TEST(CallFrameTest, TokenModelDescriptorIsThePrettyPrintedJsonByteForByte) {
    EXPECT_EQ(tokenModelDescriptor().toUtf8(),
              QByteArray("{\n    \"version\" : \"HARD_TOKEN_DOROD2003\",\n"
                         "    \"releaseDt\" : \"191108\"\n}"));
}

TEST(CallFrameTest, NewRequestIdentifiesTheTokenAndNothingMore) {
    // Both values are tried so that a language flag fixed to either one cannot pass.
    for (bool vietnamese : {false, true}) {
        CallFrameInputs inputs;
        inputs.tokenSerial = kSerial;
        inputs.vietnamese = vietnamese;
        inputs.clientId = "id";
        inputs.clientSecret = "secret";
        ScriptedDialogs dialogs;

        const TokenWSRequest request = ServiceCallFrame(inputs, dialogs, numberedText).newRequest();

        TokenInfo expectedInfo;
        expectedInfo.tokenSn = kSerial;
        expectedInfo.tokenVersion = tokenModelDescriptor();
        expectedInfo.useLanguageVN = vietnamese;
        TokenWSRequest expected;
        expected.tokenInfo = expectedInfo;
        expected.authenticationCode =
            QString::fromLatin1(authenticationCode(kSerial, "id", "secret"));
        // Whole requests are compared, so a further field filled in by newRequest fails the test
        // just as a wrong value does.
        EXPECT_EQ(request, expected) << "vietnamese " << vietnamese;
    }
}

TEST(CallFrameTest, InstalledInputsComeFromTheDeploymentTheLanguageAndTheWindow) {
    QTemporaryDir install;
    // The install is written by the testbed script, so TM_SOURCE_DIR must be set. Its service host
    // and language come back below as the default address and as the vietnamese flag.
    ASSERT_EQ(
        QProcess::execute(
            qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/testbed/ca/write-install"),
            {install.path(), QStringLiteral("--service-host"), QStringLiteral("127.0.0.1:4443"),
             QStringLiteral("--download-host"), QStringLiteral("127.0.0.1:4444"),
             QStringLiteral("--language"), QStringLiteral("1066")}),
        0);
    // Has to be set before CallFrameInputs::installed is called, since that takes just the window
    // state and has no argument that names the install.
    qputenv("NORVANE_TM_SETTINGS", install.filePath(QStringLiteral("product.ini")).toUtf8());
    WindowStateData window;
    window.serialNumber = kSerial;
    window.serviceUrl = "https://replaced.example:8443/TokenService/TokenWS";

    const CallFrameInputs inputs = CallFrameInputs::installed(window);
    window.serviceUrl.clear();
    const CallFrameInputs defaultAddress = CallFrameInputs::installed(window);

    EXPECT_EQ(inputs.serviceUrl,
              QStringLiteral("https://replaced.example:8443/TokenService/TokenWS"));
    EXPECT_EQ(defaultAddress.serviceUrl,
              QStringLiteral("https://127.0.0.1:4443/TokenService/TokenWS"));
    EXPECT_EQ(inputs.serviceNamespace, QByteArray("http://tokenws.norvane.test/"));
    EXPECT_EQ(inputs.tokenSerial, kSerial);
    EXPECT_TRUE(inputs.vietnamese);
    EXPECT_EQ(inputs.clientId, ReferenceServiceProcess::clientId());
    EXPECT_EQ(inputs.clientSecret, ReferenceServiceProcess::clientSecret());
    // Canonical paths are compared because the same file can be spelled in different ways, for
    // instance through a symbolic link to the temporary directory.
    EXPECT_EQ(QFileInfo(inputs.caFile).canonicalFilePath(),
              QFileInfo(install.filePath(QStringLiteral("pki/ca-bundle.pem"))).canonicalFilePath());
}

TEST(CallFrameTest, OutcomesAreJudgedAndReportedThroughTheDialogs) {
    const QString refusal = QStringLiteral("Chứng thư số đã bị thu hồi");
    // A "return" without its responseCode does not say whether the service did the work.
    const QByteArray withoutCode =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:ns1=\"http://tokenws.norvane.test/\"><SOAP-ENV:Body><ns1:getCustomerInfoResponse>"
        "<return><customerInfo><collectEnabled>true</collectEnabled></customerInfo></return>"
        "</ns1:getCustomerInfoResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // The service hands these out one per call, so their order must match the first four cases
    // below. The two unreachable cases never get to the service and use up none. A new case that
    // does reach it needs its own answer at the same position.
    QJsonArray answers = {
        QJsonObject{},
        QJsonObject{{QStringLiteral("response"),
                     QJsonObject{{QStringLiteral("responseCode"), 7},
                                 {QStringLiteral("responseMessage"), refusal}}}},
        QJsonObject{{QStringLiteral("omitReturn"), true}},
        QJsonObject{{QStringLiteral("mode"), QStringLiteral("raw")},
                    {QStringLiteral("body"), QString::fromLatin1(withoutCode)}},
    };
    ReferenceServiceProcess service(scenarioWith(
        {{QStringLiteral("answers"), QJsonObject{{QStringLiteral("getCustomerInfo"), answers}}}}));
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    CallFrameInputs unreachable = service.frameInputs(kSerial);
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
    // without waiting for a time limit.
    unreachable.serviceUrl = QStringLiteral("https://127.0.0.1:1/TokenService/TokenWS");
    using Message = ScriptedDialogs::Message;
    struct Case {
        const char* name;
        CallFrameInputs inputs;
        CallOptions options;
        CallVerdict verdict;
        QList<Message> messages;
    };
    // Silences the message alone; the verdict must still be TransportFailure.
    CallOptions silent;
    silent.reportTransportFailure = false;
    CallOptions noWait;
    noWait.showWait = false;
    // A refusal shows the service's own message, while a transport failure shows text 305; both
    // use text 90 as the caption. A reply with no "return" element is NoResult and shows nothing,
    // whereas a "return" lacking its code counts as a transport failure.
    const Case cases[] = {
        {"done", service.frameInputs(kSerial), {}, CallVerdict::Done, {}},
        {"refused",
         service.frameInputs(kSerial),
         {},
         CallVerdict::Refused,
         {{refusal, QStringLiteral("text-90"), MessageIcon::Error}}},
        {"no return", service.frameInputs(kSerial), noWait, CallVerdict::NoResult, {}},
        {"return without responseCode",
         service.frameInputs(kSerial),
         {},
         CallVerdict::TransportFailure,
         {{QStringLiteral("text-305"), QStringLiteral("text-90"), MessageIcon::Error}}},
        {"unreachable",
         unreachable,
         {},
         CallVerdict::TransportFailure,
         {{QStringLiteral("text-305"), QStringLiteral("text-90"), MessageIcon::Error}}},
        {"unreachable, silent caller", unreachable, silent, CallVerdict::TransportFailure, {}},
    };
    // The cases share one service and its queue of answers, so they depend on running in table
    // order. The dialogs are new for each case, which keeps the counts below from adding up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dialogs;
        const ServiceCallFrame frame(c.inputs, dialogs, numberedText);

        const CallOutcome outcome =
            frame.call(ServiceOperation::GetCustomerInfo, frame.newRequest(), c.options);

        EXPECT_EQ(outcome.verdict, c.verdict);
        // The verdict decides what else is filled in. A nonzero error goes with TransportFailure
        // alone, and a response with Done and Refused, so a refused caller can still read it.
        // NoResult has neither.
        EXPECT_EQ(outcome.error != 0, c.verdict == CallVerdict::TransportFailure);
        EXPECT_EQ(outcome.response.has_value(),
                  c.verdict == CallVerdict::Done || c.verdict == CallVerdict::Refused);
        // Stops the test on a wrong count, because the loop below indexes the shown messages by
        // the number of expected ones.
        ASSERT_EQ(dialogs.messages().size(), c.messages.size());
        for (qsizetype i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(dialogs.messages()[i].text, c.messages[i].text);
            EXPECT_EQ(dialogs.messages()[i].caption, c.messages[i].caption);
            EXPECT_EQ(dialogs.messages()[i].icon, c.messages[i].icon);
        }
        // The wait is shown once even when the call fails, and must be closed again on every one
        // of these paths.
        EXPECT_EQ(dialogs.waitShown(), c.options.showWait ? 1 : 0);
        EXPECT_FALSE(dialogs.waitOpen());
    }
}

TEST(CallFrameTest, ServiceRefusesAWrongAuthenticationCode) {
    ReferenceServiceProcess service(scenarioWith());
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    CallFrameInputs inputs = service.frameInputs(kSerial);
    // The code is a digest over serial, identifier and secret, so a different secret is enough to
    // make the service's comparison fail.
    inputs.clientSecret = "not-the-secret";
    ScriptedDialogs dialogs;
    const ServiceCallFrame frame(inputs, dialogs, numberedText);

    const CallOutcome outcome = frame.call(ServiceOperation::GetTokenInfo, frame.newRequest());

    EXPECT_EQ(outcome.verdict, CallVerdict::Refused);
    // The recorded request proves that the refusal came from the service and not from a failed
    // connection.
    ASSERT_EQ(service.requests().size(), 1);
    EXPECT_FALSE(service.requests()[0].summary.value(QStringLiteral("authenticated")).toBool());
    ASSERT_EQ(dialogs.messages().size(), 1);
    // The wording belongs to the service and is not scripted here, so the test asks just for some
    // text.
    EXPECT_FALSE(dialogs.messages()[0].text.isEmpty());
}

TEST(CallFrameTest, CallsFromSeveralThreadsEachGetTheirOwnAnswer) {
    QJsonObject tokens;
    const int threads = 4;
    // Each serial gets its own sticker text, "SERIAL-2" for example "ticker 2", so an answer
    // delivered to the wrong thread shows up as a mismatch.
    for (int t = 0; t < threads; ++t) {
        tokens.insert(QStringLiteral("SERIAL-%1").arg(t),
                      QJsonObject{{QStringLiteral("tokenInfo"),
                                   QJsonObject{{QStringLiteral("stickerContent"),
                                                QStringLiteral("ticker %1").arg(t)}}}});
    }
    ReferenceServiceProcess service({{QStringLiteral("tokens"), tokens}});
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    ScriptedDialogs dialogs;
    std::atomic<int> correct{0};

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The index is captured by value because the loop goes on changing it while the workers
        // run. Each worker builds its own frame, but all of them share the dialogs, which must
        // therefore accept calls from several threads.
        workers.emplace_back([&, t] {
            const ServiceCallFrame frame(service.frameInputs(QStringLiteral("SERIAL-%1").arg(t)),
                                         dialogs, numberedText);
            for (int call = 0; call < 3; ++call) {
                const CallOutcome outcome =
                    frame.call(ServiceOperation::GetTokenInfo, frame.newRequest());
                // The response may be read only after done() has confirmed it, and its tokenInfo
                // is optional as well.
                if (outcome.done() && outcome.response->tokenInfo &&
                    outcome.response->tokenInfo->stickerContent ==
                        QStringLiteral("ticker %1").arg(t)) {
                    ++correct;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }

    // The workers count matches and leave the judging to the main thread: 4 threads with 3 calls
    // each must give 12.
    EXPECT_EQ(correct, threads * 3);
    EXPECT_TRUE(dialogs.messages().isEmpty());
    // Every wait that was opened must have been closed, however the calls overlapped.
    EXPECT_EQ(dialogs.waitShown(), dialogs.waitClosed());
}

// A caller that gives up (the token was pulled, the program is closing) must not wait for a
// server that keeps silent, and must not be told that the service is unreachable.
TEST(CallFrameTest, StopEndsAStalledCallAtOnceAndReportsNothing) {
    // Takes the connection but never speaks, which holds the client in the TLS handshake. The
    // stalling service below completes the handshake, records the request and then withholds the
    // answer.
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    ReferenceServiceProcess stalling(scenarioWith(
        answering("getTokenInfo", {{QStringLiteral("mode"), QStringLiteral("stall")}})));
    ASSERT_TRUE(stalling.started()) << stalling.failure().toStdString();
    CallFrameInputs handshake = stalling.frameInputs(kSerial);
    handshake.serviceUrl =
        QStringLiteral("https://127.0.0.1:%1/TokenService/TokenWS").arg(silent.port());
    struct Case {
        const char* name;
        CallFrameInputs inputs;
        std::function<bool()> stalled;  // the call is where the case wants it
    };
    // The cases cover three stages of a call: not yet begun, connected without a finished
    // handshake, and request sent with the answer outstanding. Each predicate tells when its stage
    // is reached.
    const Case cases[] = {
        {"stopped before the call", stalling.frameInputs(kSerial), [] { return true; }},
        {"in the TLS handshake", handshake, [&silent] { return silent.waitForConnection(50); }},
        {"waiting for the answer", stalling.frameInputs(kSerial),
         [&stalling] { return !stalling.requests().isEmpty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dialogs;
        const ServiceCallFrame frame(c.inputs, dialogs, numberedText);
        std::stop_source stop;
        // Comparing the pointers is enough, since c refers to an element of this very array. Only
        // the first case is stopped before its thread starts.
        if (c.name == cases[0].name) {
            stop.request_stop();
        }
        CallOptions options;
        options.stop = stop.get_token();
        // Written by the calling thread and read here only after join, so it needs no lock.
        std::optional<CallOutcome> outcome;
        std::thread caller([&] {
            outcome = frame.call(ServiceOperation::GetTokenInfo, frame.newRequest(), options);
        });
        // Bounds the wait for the stage at 10 seconds, so a call that never gets there fails the
        // checks and does not hang the test. The first case passes through at once.
        const QDeadlineTimer deadline(10000);
        while (!c.stalled() && !deadline.hasExpired()) {
            QThread::msleep(10);
        }
        QElapsedTimer sinceStop;
        sinceStop.start();
        // For the first case this is a second request, which has no effect. The clock starts
        // before it, so the time measured covers the whole wake-up and return of the call.
        stop.request_stop();
        caller.join();

        // Far below the time limits of 15 and 30 seconds the call would otherwise wait for.
        EXPECT_LT(sinceStop.elapsed(), 5000);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->verdict, CallVerdict::TransportFailure);
        EXPECT_FALSE(outcome->response);
        // The options leave reporting of transport failures switched on, so the silence here is
        // owed to the stop alone.
        EXPECT_TRUE(dialogs.messages().isEmpty());
        EXPECT_FALSE(dialogs.waitOpen());
    }
    // Two cases point at this service, but the one stopped beforehand must not send. The handshake
    // case goes to the silent server, which leaves the single request of the last case.
    EXPECT_EQ(stalling.requests().size(), 1) << "a stopped call sends nothing";
}

TEST(CatalogueTest, DefaultAuthorityIsTheLastMarkedOrElseTheFirst) {
    struct Case {
        const char* name;
        QList<CertificationProfiles> authorities;
        std::optional<QString> chosen;
    };
    // Where several are marked, the later mark wins: B and D give D. Without a mark the first
    // entry is taken, and an empty list gives no authority at all.
    const Case cases[] = {
        {"second and fourth marked",
         {authority("A", false), authority("B", true), authority("C", false), authority("D", true),
          authority("E", false)},
         QStringLiteral("D")},
        {"none marked", {authority("A", false), authority("B", false)}, QStringLiteral("A")},
        {"only the first marked",
         {authority("A", true), authority("B", false)},
         QStringLiteral("A")},
        {"empty list", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<CertificationProfiles> chosen = chooseDefaultAuthority(c.authorities);
        // The name is itself optional, so "nothing chosen" and the expected nullopt compare equal
        // without a separate branch.
        EXPECT_EQ(chosen ? chosen->caName : std::nullopt, c.chosen) << c.name;
    }
}

TEST(CatalogueTest, ReplacingKeepsTheDefaultAuthorityWhenTheNewListIsEmpty) {
    CertificationCatalogue catalogue;
    EXPECT_TRUE(catalogue.needsLoad());
    catalogue.replace({{authority("A", false), authority("B", true)}, {QStringLiteral("Huế")}});
    EXPECT_FALSE(catalogue.needsLoad());

    // Provinces and authorities are both replaced, the latter by an empty list, yet B stays the
    // default. A default authority therefore need not appear in the list held beside it.
    catalogue.replace({{}, {QStringLiteral("Hà Nội"), QStringLiteral("Huế")}});

    const CatalogueCopy copy = catalogue.copy();
    EXPECT_EQ(copy.provinces, QStringList({QStringLiteral("Hà Nội"), QStringLiteral("Huế")}));
    ASSERT_TRUE(copy.catalogue);
    EXPECT_TRUE(copy.catalogue->certificationProfiles.isEmpty());
    ASSERT_TRUE(copy.defaultAuthority);
    EXPECT_EQ(copy.defaultAuthority->caName, QStringLiteral("B"));

    // Authorities alone do not make a complete catalogue: with the provinces empty it has to be
    // loaded again.
    catalogue.replace({{authority("C", false)}, {}});
    EXPECT_TRUE(catalogue.needsLoad()) << "no province left";
}

TEST(CatalogueTest, ReadersNeverSeeAHalfReplacedCatalogue) {
    CertificationCatalogue catalogue;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Each round stores one name in all the places a reader looks at. The entry is not marked,
        // but as the first and only one it becomes the default. A copy with province "CA 7" and
        // default "CA 8" would thus reveal a torn replacement.
        for (int round = 0; !stop; ++round) {
            const QString name = QStringLiteral("CA %1").arg(round);
            CertificationProfiles entry;
            entry.caName = name;
            catalogue.replace({{entry}, {name}});
        }
    });
    int inconsistent = 0;
    for (int read = 0; read < 20000; ++read) {
        const CatalogueCopy copy = catalogue.copy();
        // The reader may get its first copies before the writer has stored anything, so a copy
        // without a catalogue is skipped. Past that check the default authority and its name are
        // present, as every round sets them.
        if (copy.catalogue && (copy.provinces != QStringList{*copy.defaultAuthority->caName} ||
                               copy.catalogue->certificationProfiles.first().caName !=
                                   copy.defaultAuthority->caName)) {
            ++inconsistent;
        }
    }
    // Must come before join, because the writer loops until it sees the flag.
    stop = true;
    writer.join();
    EXPECT_EQ(inconsistent, 0);
}

class CatalogueLoadTest : public ::testing::Test {
protected:
    // A catalogue already held, which failed loads must leave as it is.
    void SetUp() override {
        // The single authority is unmarked and becomes the default as first in the list, so all
        // three parts of the snapshot hold a value that a faulty load could disturb.
        catalogue_.replace({{authority("Held", false)}, {QStringLiteral("Held province")}});
        held_ = catalogue_.copy();
    }

    // Runs a load against the fixture's catalogue with a new frame, so one test can load from
    // several services in turn and check the same catalogue after each.
    CallVerdict load(ReferenceServiceProcess& service, ScriptedDialogs& dialogs) {
        const ServiceCallFrame frame(service.frameInputs(kSerial), dialogs, numberedText);
        return loadCatalogue(frame, catalogue_);
    }

    // Compares with the snapshot from SetUp part by part, so a failure names the part that
    // changed.
    void expectUnchanged() const {
        const CatalogueCopy now = catalogue_.copy();
        EXPECT_EQ(now.provinces, held_.provinces);
        EXPECT_EQ(now.catalogue, held_.catalogue);
        EXPECT_EQ(now.defaultAuthority, held_.defaultAuthority);
    }

    CertificationCatalogue catalogue_;
    CatalogueCopy held_;
};

TEST_F(CatalogueLoadTest, LoadedCatalogueReplacesProvincesCatalogueAndDefault) {
    // The mark is on the middle entry, so taking simply the first or the last authority would
    // fail. The nested profile shows that the default is kept with its full content and not just
    // its name.
    const QJsonObject answer = QJsonDocument::fromJson(R"({
        "certificationProfiles": [
            {"caName": "First", "usedAsDefault": false},
            {"caName": "Second", "usedAsDefault": true,
             "personalProfile": {"profiles": [{"certificationProfileId": 3,
                                               "certificationProfileName": "Cá nhân 1 năm",
                                               "useForIssue": true}]}},
            {"caName": "Third", "usedAsDefault": false}],
        "provinces": ["Hà Nội", "Đà Nẵng"]})")
                                   .object();
    ReferenceServiceProcess service(scenarioWith({{QStringLiteral("catalogue"), answer}}));
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    ScriptedDialogs dialogs;

    EXPECT_EQ(load(service, dialogs), CallVerdict::Done);

    const CatalogueCopy copy = catalogue_.copy();
    // The new lists replace the held ones and are not merged with them: neither "Held province"
    // nor the authority "Held" may remain.
    EXPECT_EQ(copy.provinces, QStringList({QStringLiteral("Hà Nội"), QStringLiteral("Đà Nẵng")}));
    ASSERT_TRUE(copy.catalogue);
    EXPECT_EQ(copy.catalogue->certificationProfiles.size(), 3);
    ASSERT_TRUE(copy.defaultAuthority);
    EXPECT_EQ(copy.defaultAuthority->caName, QStringLiteral("Second"));
    ASSERT_TRUE(copy.defaultAuthority->personalProfile);
    EXPECT_EQ(copy.defaultAuthority->personalProfile->profiles.first().certificationProfileName,
              QStringLiteral("Cá nhân 1 năm"));
    EXPECT_EQ(dialogs.waitShown(), 1);
    EXPECT_TRUE(dialogs.messages().isEmpty());
}

TEST_F(CatalogueLoadTest, RefusalShowsTheServiceMessageAndChangesNothing) {
    QJsonObject token =
        refusing("getCertificationProfilesAndCAs", 12, QStringLiteral("Dịch vụ đang bảo trì"));
    // The scenario has a catalogue besides the refusal, so "New" among the provinces would show
    // that a refused load had been stored.
    token.insert(QStringLiteral("catalogue"),
                 QJsonObject{{QStringLiteral("provinces"), QJsonArray{QStringLiteral("New")}}});
    ReferenceServiceProcess service(scenarioWith(token));
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    ScriptedDialogs dialogs;

    EXPECT_EQ(load(service, dialogs), CallVerdict::Refused);

    expectUnchanged();
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("Dịch vụ đang bảo trì"));
    EXPECT_EQ(dialogs.messages()[0].caption, QStringLiteral("text-90"));
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Error);
}

TEST_F(CatalogueLoadTest, UnreachableServiceOrMissingRecordChangesNothingSilently) {
    // This service is reached but answers with HTTP 500; the second one answers normally but has
    // no catalogue in its scenario.
    ReferenceServiceProcess service(scenarioWith(answering(
        "getCertificationProfilesAndCAs", {{QStringLiteral("mode"), QStringLiteral("http500")}})));
    ReferenceServiceProcess withoutCatalogue(scenarioWith());
    ASSERT_TRUE(service.started() && withoutCatalogue.started());

    for (ReferenceServiceProcess* target : {&service, &withoutCatalogue}) {
        ScriptedDialogs dialogs;
        // The verdict is left unchecked, because the point is what both failures share: the held
        // catalogue stays and the holder is told nothing. A refusal, in contrast, is shown by the
        // same load.
        load(*target, dialogs);
        expectUnchanged();
        EXPECT_TRUE(dialogs.messages().isEmpty());
        // One recorded request shows that the load did reach the service and was not repeated
        // after failing.
        EXPECT_EQ(target->requests().size(), 1);
    }
}

}  // namespace
