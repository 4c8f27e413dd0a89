/*
 * Runs synchronisations between a reference service process and a simulated token, then checks
 * both ends: the requests the service recorded, the messages and forms shown, the history, and the
 * token's PINs and certificates. A test sets up the token with createToken, scripts the service's
 * answers as JSON with start, and then calls synchronise, which returns when the run is over.
 * Commands travel as tokenBehaviors and certificate work as workItems, and what was carried out
 * comes back in setStatusInfo. The helpers that look at the token open sessions of their own, so
 * they see what it really holds.
 */
#include "crypto/Sealing.h"
#include "pages/AuthorityHistory.h"
#include "service/CertificationCatalogue.h"
#include "sync/FormLauncher.h"
#include "sync/HolderTurn.h"
#include "sync/Synchronisation.h"
#include "sync/WindowServices.h"
#include "sync/WorkItems.h"
#include "tests/app/FakeTexts.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/PlainWindowState.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/testbed/TestbedTools.h"
#include "tests/token/SimulatedToken.h"
#include "token/TokenContext.h"
#include "token/TokenObjects.h"
#include "ui/FormData.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// createToken gives the token these values. A command that carries another SO PIN is refused, as
// the case with 99999999 shows.
const QString kSerial = QStringLiteral("SYNC0001");
const QString kPin = QStringLiteral("12345678");
const QString kSoPin = QStringLiteral("87654321");

// Stands for a PIN in the scripted state that the run can unwrap. PinThatDoesNotOpenIsSkipped puts
// a bare string in this place to get one that cannot be opened.
QJsonObject sealed(const QString& pin) {
    return {{QStringLiteral("seal"), pin}};
}

// The type is inserted last, so it wins over a type already among the fields.
QJsonObject command(const QString& type, const QJsonObject& fields = {}) {
    QJsonObject entry = fields;
    entry.insert(QStringLiteral("type"), type);
    return entry;
}

// For commands that carry the SO PIN and a new user PIN. CHANGE_SOPIN takes newSopin instead of
// userpin, so its cases write their fields out.
QJsonObject pinCommand(const QString& type, const QString& soPin, const QString& userPin) {
    return command(type, {{QStringLiteral("sopin"), sealed(soPin)},
                          {QStringLiteral("userpin"), sealed(userPin)}});
}

// The reference service with one token's state, the simulated token, and a synchronisation
// between them as the insertion sequence runs it.
class SynchronisationTest : public ::testing::Test {
public:
    // Has to come before synchronise, reports and the catalogue loader, which all reach through
    // the service pointer. The state is filed under kSerial, the serial number the calls are made
    // with.
    void start(const QJsonObject& tokenState) {
        service = std::make_unique<ReferenceServiceProcess>(
            QJsonObject{{QStringLiteral("tokens"), QJsonObject{{kSerial, tokenState}}}});
        ASSERT_TRUE(service->started()) << service->failure().toStdString();
    }

    // Creates and inserts the token, then sets the window's state to match, since Synchronisation
    // is given the window through services. soTries is the number of wrong SO PINs the token puts
    // up with.
    void createToken(int soTries = 5) {
        token.create(kSerial, kPin, kSoPin, soTries);
        token.insert(kSerial);
        window.update([](WindowStateData& state) {
            state.tokenPresent = true;
            state.serialNumber = kSerial;
        });
    }

    // The call inputs are taken from the service once and handed out whatever the window's state
    // says. The default stop token belongs to no stop source, so the run then ends only by itself.
    void synchronise(std::stop_token stop = {}) {
        const CallFrameInputs inputs = service->frameInputs(kSerial);
        Synchronisation synchronisation(
            services, [inputs](const WindowStateData&) { return inputs; }, unwrapWithTestbedKey);
        synchronisation.run(stop);
    }

    // Opens a PIN with the key from the testbed's secrets.ini, so TM_SOURCE_DIR has to name the
    // source tree. A text that does not open gives no value, which the run records as
    // PinsNotOpened.
    static std::optional<Secret> unwrapWithTestbedKey(const QString& text, int innerLimit) {
        const QSettings secrets(
            qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/testbed/secrets.ini"),
            QSettings::IniFormat);
        std::optional<QByteArray> pin =
            Sealing::unwrapPin(text, innerLimit, secrets.value("keys/tripleDesKey").toByteArray());
        return pin ? std::optional<Secret>(Secret::take(*pin)) : std::nullopt;
    }

    // The reports of one operation, in the order they came.
    QList<QJsonObject> reports(const QString& operation = QStringLiteral("setStatusInfo")) const {
        QList<QJsonObject> found;
        for (const RecordedRequest& request : service->requests()) {
            if (request.summary.value(QStringLiteral("operation")).toString() == operation) {
                found << request.summary.value(QStringLiteral("request")).toObject();
            }
        }
        return found;
    }

    // Flattens the commands of all status reports into one list. A report that holds only
    // certificate requests adds nothing, so the work item tests look at reports directly.
    QStringList reportedCommands() const {
        QStringList types;
        for (const QJsonObject& report : reports()) {
            for (const QJsonValue& behavior :
                 report.value(QStringLiteral("tokenBehaviors")).toArray()) {
                types << behavior.toObject().value(QStringLiteral("type")).toString();
            }
        }
        return types;
    }

    QStringList messageTexts() const {
        QStringList texts;
        for (const ScriptedDialogs::Message& message : dialogs.messages()) {
            texts << message.text;
        }
        return texts;
    }

    // The history's commands and outcomes, the oldest first.
    std::vector<std::pair<AuthorityCommand, AuthorityOutcome>> history() const {
        std::vector<std::pair<AuthorityCommand, AuthorityOutcome>> found;
        for (const AuthorityRecord& record : AuthorityHistory::read()) {
            // The records are read newest first; inserting at the front turns them round, so
            // expected lists can be written in the order the commands ran.
            found.insert(found.begin(), {record.command, record.outcome});
        }
        return found;
    }

    // The PINs of the test that appear in the history file, as typed or in any other case.
    QStringList pinsInHistoryFile(const QStringList& pins) const {
        // A file that cannot be opened gives an empty list as well, so the tests that use this
        // also compare history, which shows that entries were written.
        QFile file(home.privateDirectory() + QStringLiteral("/authority-history"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // Latin-1 maps every byte to one character, so no byte is lost whatever the file contains.
        const QString text = QString::fromLatin1(file.readAll());
        QStringList found;
        for (const QString& pin : pins) {
            if (text.contains(pin, Qt::CaseInsensitive)) {
                found << pin;
            }
        }
        return found;
    }

    // Makes a real login attempt in a session of its own, so a wrong PIN costs the token a try;
    // the Commands test locks the token this way. Any failure to open the session is returned as
    // CKR_TOKEN_NOT_PRESENT.
    CK_RV loginWith(const QString& pin) {
        TokenContext context;
        if (context.openSession() != OpenSessionResult::Open) {
            return CKR_TOKEN_NOT_PRESENT;
        }
        const CK_RV result = context.loginUser(pin.toUtf8());
        context.logout();
        return result;
    }

    // Meant for a token that is inserted. A userLeft of 0 means that the user PIN is locked.
    PinStatus pinStatus() {
        TokenContext context;
        PinStatus status{};
        context.openSession();
        context.readPinStatus(status);
        return status;
    }

    // Lists without logging in, so it works whatever the PIN is by then, also after a command has
    // changed it.
    std::vector<TokenCertificate> certificates() {
        TokenContext context;
        std::vector<TokenCertificate> found;
        context.openSession();
        TokenObjects::listCertificates(context, found);
        return found;
    }

    // Declared first, so the temporary home is in place before the other members are built and
    // goes after them. The history file lies in its private directory.
    SettingsTestSupport::TemporaryHome home;
    SimulatedToken token;
    std::unique_ptr<ReferenceServiceProcess> service;
    PlainWindowState window;
    ScriptedDialogs dialogs;
    HolderTurn turn;
    // The catalogue loader looks at service when it is called and not when forms is built, because
    // the pointer is null until start has run.
    FormLauncher forms{dialogs, window, fakeText,
                       [this](CertificationCatalogue& catalogue, const WindowStateData&,
                              Dialogs& shown, const std::stop_token& stop) {
                           loadCatalogue(ServiceCallFrame(service->frameInputs(kSerial), shown),
                                         catalogue, stop);
                       }};
    // Comes last because it is built from the members above. The login step enters kPin without a
    // dialog, so a run that needs the holder's PIN goes through unattended.
    WindowServices services{
        window,
        dialogs,
        fakeText,
        forms,
        turn,
        [](TokenContext& context) { return context.loginUser(kPin.toUtf8()) == CKR_OK; },
        AuthorityHistory::installedRecorder()};
};

// Two commands in one run, the second with its word in lower case. Both carry kSoPin, so the first
// has to leave the SO PIN as it was for the second to work, and 33334444 is the user PIN at the
// end.
TEST_F(SynchronisationTest, InitialiseEmptiesTheTokenAndLeavesTheNewPinWorkingEachTime) {
    createToken();
    QTemporaryDir work;
    const QString holder =
        issueHolderCertificate(ReferenceServiceProcess::pkiDirectory(), work.path(), {});
    ASSERT_FALSE(holder.isEmpty());
    QString key = holder;
    // The private key lies beside the certificate, under the same name with .key as its ending.
    key.replace(QStringLiteral(".pem"), QStringLiteral(".key"));
    // Puts a certificate on the token first, so that finding none after the run says something.
    token.run({QStringLiteral("import"), kSerial, QStringLiteral("--cert"), holder,
               QStringLiteral("--key"), key});
    start({{QStringLiteral("tokenBehaviors"),
            QJsonArray{pinCommand(QStringLiteral("INITIALIZE"), kSoPin, QStringLiteral("11112222")),
                       pinCommand(QStringLiteral("permanent_initialzed"), kSoPin,
                                  QStringLiteral("33334444"))}}});

    synchronise();

    EXPECT_EQ(reportedCommands(),
              (QStringList{QStringLiteral("INITIALIZE"), QStringLiteral("PERMANENT_INITIALZED")}));
    EXPECT_TRUE(certificates().empty());
    EXPECT_EQ(loginWith(QStringLiteral("33334444")), CKR_OK);
    EXPECT_TRUE(window.snapshot().tokenEmpty);
    // The success message appears once for each command, although the second replaces what the
    // first has just set.
    EXPECT_EQ(messageTexts(), (QStringList{QStringLiteral("T71"), QStringLiteral("T71")}));
    using enum AuthorityCommand;
    // Both words are kept in the history as Initialise; only the report to the service tells them
    // apart.
    EXPECT_EQ(history(),
              (std::vector<std::pair<AuthorityCommand, AuthorityOutcome>>{
                  {Initialise, AuthorityOutcome::Done}, {Initialise, AuthorityOutcome::Done}}));
    EXPECT_EQ(
        pinsInHistoryFile({kPin, kSoPin, QStringLiteral("11112222"), QStringLiteral("33334444")}),
        QStringList{});
}

// One run of commands with everything expected of it. reported holds only what was carried out,
// while history also keeps what failed: a wrong current SO PIN leaves reported empty and gives a
// SoPinRefused entry.
struct CommandCase {
    // Becomes the end of the test's name, so it has to be unique among the cases and made of
    // letters, digits and underscores only.
    const char* name;
    QJsonArray commands;
    // When set, the user PIN's tries are used up before the run.
    bool lockedBefore;
    QStringList reported;
    QStringList shown;
    std::vector<std::pair<AuthorityCommand, AuthorityOutcome>> history;
    // What the token must look like afterwards.
    std::function<void(SynchronisationTest&)> check;
};

// GoogleTest finds this by its name and the argument's type and uses it to show the parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

// Adds WithParamInterface and not TestWithParam, because the fixture already derives from
// ::testing::Test and a second Test base would clash with it.
class Commands : public SynchronisationTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, AreCarriedOutOnTheTokenAndReportedOnlyWhenDone) {
    const CommandCase& c = GetParam();
    createToken(3);
    if (c.lockedBefore) {
        // Wrong logins through the ordinary path use up the user PIN's tries. The assertion after
        // the loop stops the case if five were not enough, as it would then prove nothing about a
        // locked token.
        for (int i = 0; i < 5; ++i) {
            loginWith(QStringLiteral("00000000"));
        }
        ASSERT_EQ(pinStatus().userLeft, 0);
    }
    start({{QStringLiteral("tokenBehaviors"), c.commands}});

    synchronise();

    EXPECT_EQ(reportedCommands(), c.reported);
    EXPECT_EQ(messageTexts(), c.shown);
    EXPECT_EQ(history(), c.history);
    EXPECT_EQ(pinsInHistoryFile({kPin, kSoPin, QStringLiteral("55556666"),
                                 QStringLiteral("99999999"), QStringLiteral("13572468")}),
              QStringList{});
    c.check(*this);
}

// The cases mix upper and lower case on the way in and expect upper case in the report. LOST is
// carried out as a lock, and a token that is locked already still counts as done. In the last case
// the UNLOCK whose SO PIN does not open leaves a PinsNotOpened entry, while SUSPEND, which is no
// known word, leaves no trace in history, report or messages.
INSTANTIATE_TEST_SUITE_P(
    Sync, Commands,
    ::testing::Values(
        CommandCase{"LockInLowerCase",
                    {command(QStringLiteral("lock"))},
                    false,
                    {QStringLiteral("LOCK")},
                    {},
                    {{AuthorityCommand::Lock, AuthorityOutcome::Done}},
                    [](SynchronisationTest& t) {
                        // The command carries no PIN, so the lock has to come about without the SO
                        // PIN.
                        EXPECT_EQ(t.pinStatus().userLeft, 0);
                        EXPECT_FALSE(t.window.snapshot().pinVerified);
                    }},
        CommandCase{"LostWhenAlreadyLocked",
                    {command(QStringLiteral("LOST"))},
                    true,
                    {QStringLiteral("LOST")},
                    {},
                    {{AuthorityCommand::Lock, AuthorityOutcome::Done}},
                    [](SynchronisationTest& t) { EXPECT_EQ(t.pinStatus().userLeft, 0); }},
        CommandCase{"UnlockResetsThePin",
                    {pinCommand(QStringLiteral("UNLOCK"), kSoPin, QStringLiteral("55556666"))},
                    true,
                    {QStringLiteral("UNLOCK")},
                    {QStringLiteral("T66")},
                    {{AuthorityCommand::Unlock, AuthorityOutcome::Done}},
                    [](SynchronisationTest& t) {
                        // A login that succeeds shows two things at once: the lock is gone and the
                        // new PIN is the one in force.
                        EXPECT_EQ(t.loginWith(QStringLiteral("55556666")), CKR_OK);
                    }},
        CommandCase{"ChangeSoPinWithAWrongCurrentOneShowsTheTriesLeft",
                    {command(QStringLiteral("CHANGE_SOPIN"),
                             {{QStringLiteral("sopin"), sealed(QStringLiteral("99999999"))},
                              {QStringLiteral("newSopin"), sealed(QStringLiteral("13572468"))}})},
                    false,
                    {},
                    {QStringLiteral("T67")},
                    {{AuthorityCommand::ChangeSoPin, AuthorityOutcome::SoPinRefused}},
                    [](SynchronisationTest& t) { EXPECT_EQ(t.loginWith(kPin), CKR_OK); }},
        CommandCase{"ChangeSoPin",
                    {command(QStringLiteral("Change_SoPin"),
                             {{QStringLiteral("sopin"), sealed(kSoPin)},
                              {QStringLiteral("newSopin"), sealed(QStringLiteral("13572468"))}})},
                    false,
                    {QStringLiteral("CHANGE_SOPIN")},
                    {},
                    {{AuthorityCommand::ChangeSoPin, AuthorityOutcome::Done}},
                    [](SynchronisationTest& t) { EXPECT_EQ(t.loginWith(kPin), CKR_OK); }},
        CommandCase{"PinThatDoesNotOpenIsSkipped",
                    {command(QStringLiteral("UNLOCK"),
                             {{QStringLiteral("sopin"), QStringLiteral("bm90IHNlYWxlZA==")},
                              {QStringLiteral("userpin"), sealed(QStringLiteral("55556666"))}}),
                     command(QStringLiteral("SUSPEND"))},
                    false,
                    {},
                    {},
                    {{AuthorityCommand::Unlock, AuthorityOutcome::PinsNotOpened}},
                    [](SynchronisationTest& t) { EXPECT_EQ(t.loginWith(kPin), CKR_OK); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The token info fills the window's ticker and one extra menu entry. Of its two colours one can be
// read and the other cannot, which shows that a bad colour is passed over without holding up the
// rest.
TEST_F(SynchronisationTest, TickerAndExtraEntryComeFromTheTokenInfo) {
    createToken();
    start({{QStringLiteral("tokenInfo"),
            QJsonObject{
                {QStringLiteral("stickerContent"), QStringLiteral("News")},
                {QStringLiteral("stickerUrl"), QStringLiteral("https://n.example.test/")},
                {QStringLiteral("stickerTextColor"), QStringLiteral("#FFF")},
                {QStringLiteral("stickerBgrColor"), QStringLiteral("blue")},
                {QStringLiteral("enableMenulink"), true},
                {QStringLiteral("menulinkName"), QStringLiteral("Extra")},
                {QStringLiteral("menulinkUrl"), QStringLiteral("https://x.example.test/")}}}});
    // Taken before the run so that the check can ask for an unchanged value without knowing what
    // the default is.
    const quint32 leftBefore = window.snapshot().tickerColours.left;

    synchronise();

    const WindowStateData state = window.snapshot();
    EXPECT_EQ(state.tickerText, QStringLiteral("News"));
    EXPECT_EQ(state.tickerAddress, QStringLiteral("https://n.example.test/"));
    // The short form doubles its digits, so #FFF becomes FFFFFF.
    EXPECT_EQ(state.tickerColours.text, 0x00FFFFFFu);
    // The word blue is not a hexadecimal colour, so the background stays as it was.
    EXPECT_EQ(state.tickerColours.left, leftBefore);
    // The entry's label gets a blank in front of the name the service sent.
    EXPECT_EQ(state.menuLabel, QStringLiteral(" Extra"));
    EXPECT_EQ(state.aboutUrl, QStringLiteral("https://x.example.test/"));
    EXPECT_TRUE(window.operations().contains(QStringLiteral("buildNavigationTree")));
    EXPECT_EQ(state.noticeCounter, kNoticeCounterSynchronised);
}

// A token without certificates still asks for its info. The request goes out once, with nothing in
// its list, and is not skipped.
TEST_F(SynchronisationTest, EmptyTokenSendsAnEmptyCertificateList) {
    createToken();
    start({});

    synchronise();

    const QList<QJsonObject> sent = reports(QStringLiteral("getTokenInfo"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].value(QStringLiteral("certificateRequests")).toArray().isEmpty());
}

// The service is started only to obtain otherwise valid call inputs, whose address is then
// replaced. synchronise would take the inputs from the service again, so the test builds its own
// Synchronisation.
TEST_F(SynchronisationTest, UnreachableServiceRestartsTheTickerAndShowsNothing) {
    createToken();
    start({});
    CallFrameInputs inputs = service->frameInputs(kSerial);
    // Relies on nothing listening on port 9 of the loopback interface.
    inputs.serviceUrl = QStringLiteral("https://127.0.0.1:9/TokenService/TokenWS");
    Synchronisation synchronisation(
        services, [inputs](const WindowStateData&) { return inputs; }, unwrapWithTestbedKey);

    synchronisation.run({});

    EXPECT_TRUE(dialogs.messages().isEmpty());
    // The whole list is compared, so the restart of the ticker has to be the only thing the window
    // is asked to do.
    EXPECT_EQ(window.operations(), QStringList{QStringLiteral("restartTicker")});
}

// The scripted answer to getTokenInfo takes the place of the normal one, while a LOCK waits in the
// token's state. The message shown is the service's own text and not one from the text source.
TEST_F(SynchronisationTest, RefusalIsShownAndEndsTheRun) {
    createToken();
    start({{QStringLiteral("tokenBehaviors"), QJsonArray{command(QStringLiteral("LOCK"))}},
           {QStringLiteral("answers"),
            QJsonObject{{QStringLiteral("getTokenInfo"),
                         QJsonObject{{QStringLiteral("response"),
                                      QJsonObject{{QStringLiteral("responseCode"), 5},
                                                  {QStringLiteral("responseMessage"),
                                                   QStringLiteral("Refused")}}}}}}}});

    synchronise();

    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("Refused")});
    // Tries are left, so the waiting LOCK was not carried out.
    EXPECT_NE(pinStatus().userLeft, 0);
    EXPECT_TRUE(reportedCommands().isEmpty());
}

// The command is done on the token first and reported afterwards, so a report that fails cannot
// take the new PIN back. Only one report is recorded, which shows that it is not sent again.
TEST_F(SynchronisationTest, FailedReportIsNeitherShownNorRetried) {
    createToken();
    start({{QStringLiteral("tokenBehaviors"),
            QJsonArray{pinCommand(QStringLiteral("UNLOCK"), kSoPin, QStringLiteral("55556666"))}},
           {QStringLiteral("answers"),
            QJsonObject{{QStringLiteral("setStatusInfo"),
                         QJsonObject{{QStringLiteral("mode"), QStringLiteral("http500")}}}}}});

    synchronise();

    EXPECT_EQ(reports().size(), 1);
    // The same UNLOCK shows T66 when its report goes through, as in the case UnlockResetsThePin;
    // here that message has to stay away.
    EXPECT_TRUE(dialogs.messages().isEmpty());
    EXPECT_EQ(loginWith(QStringLiteral("55556666")), CKR_OK);
}

TEST_F(SynchronisationTest, TokenRemovedInTheMiddleEndsTheRunWithoutAReport) {
    createToken();
    // The removal comes while the service is slow to answer: the commands meet no token.
    start({{QStringLiteral("tokenBehaviors"),
            QJsonArray{pinCommand(QStringLiteral("UNLOCK"), kSoPin, QStringLiteral("55556666")),
                       command(QStringLiteral("LOCK"))}},
           {QStringLiteral("answers"),
            QJsonObject{{QStringLiteral("getTokenInfo"),
                         QJsonObject{{QStringLiteral("mode"), QStringLiteral("slow")},
                                     {QStringLiteral("seconds"), 2}}}}}});
    // Polls until the service has recorded the request and then removes the token. With a check
    // every 20 milliseconds and an answer held back for 2 seconds, the removal falls well before
    // the commands arrive.
    std::thread remover([this] {
        while (service->requests().isEmpty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        token.remove(kSerial);
    });

    synchronise();
    // Joined before the checks, because the thread uses the fixture's service and token.
    remover.join();

    EXPECT_TRUE(reportedCommands().isEmpty());
    EXPECT_TRUE(dialogs.messages().isEmpty());
}

// Installation items: the issued certificate joins its key pair, the one it replaces goes.
class WorkItemsTest : public SynchronisationTest {
protected:
    // A certificate issued for the key of `key` (a new key when the file does not exist yet).
    QString issue(const QString& name, const QString& key) {
        const QString pem = work.filePath(name + QStringLiteral(".pem"));
        // Has to be settled before the program runs, since the program may create the file.
        // Issuing Old with shared.key makes the key, and issuing Renewed with the same path then
        // reuses it, which gives two certificates for one key pair.
        const bool newKey = !QFile::exists(key);
        const ProgramRun run = runProgram(
            testbedCaScript(QStringLiteral("issue-cert")),
            {ReferenceServiceProcess::pkiDirectory(), QStringLiteral("--subject"),
             QStringLiteral("/C=VN/O=Testbed/CN=") + name,
             newKey ? QStringLiteral("--key-out") : QStringLiteral("--key"), key,
             QStringLiteral("--days"), QStringLiteral("30"), QStringLiteral("--out"), pem});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return pem;
    }

    // The serial as the token code spells it. Tests lower its case to get the service's spelling,
    // which also checks that the two are matched without regard to case.
    static QString serialOf(const QString& pem) {
        const CertificatePtr certificate = readCertificateFile(pem);
        return TokenObjects::serialNumberText(certificate.get());
    }

    static QString base64Der(const QString& pem) {
        const CertificatePtr certificate = readCertificateFile(pem);
        // A null pointer makes i2d_X509 allocate the buffer itself, and the caller then has to
        // release it with OPENSSL_free.
        unsigned char* der = nullptr;
        const int size = i2d_X509(certificate.get(), &der);
        // Copies the bytes, so the buffer can be freed before they are encoded.
        const QByteArray bytes(reinterpret_cast<const char*>(der), size);
        OPENSSL_free(der);
        return QString::fromLatin1(bytes.toBase64());
    }

    // Sorted, so that tests can compare the names without depending on the order in which the
    // token lists them.
    QStringList commonNames() {
        QStringList names;
        for (const TokenCertificate& certificate : certificates()) {
            names << certificate.commonName;
        }
        names.sort();
        return names;
    }

    QTemporaryDir work;
};

// Old and Renewed share one key pair and Other has its own. The item carries the renewed
// certificate and asks for the old one to go, so the token has to end up with Other, Renewed and
// both key pairs.
TEST_F(WorkItemsTest, InstallationReplacesTheNamedCertificateAndKeepsTheSharedKeyPair) {
    createToken();
    const QString sharedKey = work.filePath(QStringLiteral("shared.key"));
    const QString old = issue(QStringLiteral("Old"), sharedKey);
    const QString otherKey = work.filePath(QStringLiteral("other.key"));
    const QString other = issue(QStringLiteral("Other"), otherKey);
    token.run({QStringLiteral("import"), kSerial, QStringLiteral("--cert"), old,
               QStringLiteral("--key"), sharedKey});
    token.run({QStringLiteral("import"), kSerial, QStringLiteral("--cert"), other,
               QStringLiteral("--key"), otherKey});
    const QString renewed = issue(QStringLiteral("Renewed"), sharedKey);
    start(
        {{QStringLiteral("workItems"),
          QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("RENEWAL")},
                                 {QStringLiteral("requestId"), 41},
                                 {QStringLiteral("certificate"), base64Der(renewed)},
                                 {QStringLiteral("deleteOldCertficate"), true},
                                 {QStringLiteral("oldSerialNumber"), serialOf(old).toLower()}}}}});
    // Says yes to the question shown as T310. It has to be queued before the run, because the
    // question comes up in the middle of it.
    dialogs.queueAnswer(true);

    synchronise();

    EXPECT_EQ(commonNames(), (QStringList{QStringLiteral("Other"), QStringLiteral("Renewed")}));
    // The question, then the success.
    EXPECT_EQ(messageTexts(), (QStringList{QStringLiteral("T310"), QStringLiteral("T58")}));
    EXPECT_EQ(history(), (std::vector<std::pair<AuthorityCommand, AuthorityOutcome>>{
                             {AuthorityCommand::Installation, AuthorityOutcome::Done}}));
    ASSERT_EQ(reports().size(), 1);
    // The report names the request by the id the item came with, which ties the installed
    // certificate to it.
    EXPECT_EQ(reports()[0]
                  .value(QStringLiteral("certificateRequests"))
                  .toArray()[0]
                  .toObject()
                  .value(QStringLiteral("requestId"))
                  .toInt(),
              41);
    // The renewed certificate still has its private key on the token.
    TokenContext context;
    context.openSession();
    // Private keys are private objects, which a PKCS#11 token shows only after a login.
    ASSERT_EQ(context.loginUser(kPin.toUtf8()), CKR_OK);
    std::vector<QByteArray> privateKeys;
    TokenObjects::listPrivateKeys(context, privateKeys);
    // Two keys are the shared one and Other's. Removing the shared pair together with Old would
    // leave one, and Renewed without its key.
    EXPECT_EQ(privateKeys.size(), 2u);
}

// Each of the three items lacks one thing it needs, and none may open a form, change the token or
// be reported. The certificate on the token gives the revocation something it could remove.
TEST_F(WorkItemsTest, IncompleteOrUnmatchedItemsOpenNothing) {
    createToken();
    const QString key = work.filePath(QStringLiteral("holder.key"));
    const QString holder = issue(QStringLiteral("Holder"), key);
    token.run({QStringLiteral("import"), kSerial, QStringLiteral("--cert"), holder,
               QStringLiteral("--key"), key});
    // The other fields are filled in, so the key size is what this item is about. The pending
    // request test below opens a form for the same set of fields with 2048.
    const QJsonObject issueWithOddKeySize{{QStringLiteral("type"), QStringLiteral("ISSUE")},
                                          {QStringLiteral("requestId"), 1},
                                          {QStringLiteral("sessionId"), QStringLiteral("s1")},
                                          {QStringLiteral("keysize"), 2047},
                                          {QStringLiteral("subjectDn"), QStringLiteral("CN=A")},
                                          {QStringLiteral("phoneContract"), QStringLiteral("1")},
                                          {QStringLiteral("emailContract"), QStringLiteral("a@b")},
                                          {QStringLiteral("certificationProfileId"), 1}};
    // The serial belongs to none of the certificates imported here, so there is nothing to renew.
    const QJsonObject renewalOfAnotherToken{
        {QStringLiteral("type"), QStringLiteral("RENEWAL")},
        {QStringLiteral("requestId"), 2},
        {QStringLiteral("sessionId"), QStringLiteral("s2")},
        {QStringLiteral("keysize"), 2048},
        {QStringLiteral("certificationProfileId"), 1},
        {QStringLiteral("oldSerialNumber"), QStringLiteral("0123456789abcdef")}};
    // The serial does match the holder's certificate, but no DELETE_REVOKED_CERT command comes
    // with the answer, and that command is what would bring the PINs.
    const QJsonObject revokeWithoutCommand{{QStringLiteral("type"), QStringLiteral("REVOKE")},
                                           {QStringLiteral("requestId"), 3},
                                           {QStringLiteral("serialNumber"), serialOf(holder)}};
    start({{QStringLiteral("workItems"),
            QJsonArray{issueWithOddKeySize, renewalOfAnotherToken, revokeWithoutCommand}}});

    synchronise();

    EXPECT_TRUE(dialogs.forms().isEmpty());
    EXPECT_EQ(commonNames(), QStringList{QStringLiteral("Holder")});
    EXPECT_TRUE(reports().isEmpty());
}

}  // namespace

namespace {

// An authentication code's pending requests: the forms of its ISSUE and REISSUE items, and a
// refusal for a code the service does not know.
TEST_F(SynchronisationTest, PendingRequestsOfACodeOpenTheirFormsAndUnknownCodesAreRefused) {
    createToken();
    const QJsonObject issue{{QStringLiteral("type"), QStringLiteral("issue")},
                            {QStringLiteral("requestId"), 7},
                            {QStringLiteral("sessionId"), QStringLiteral("s7")},
                            {QStringLiteral("keysize"), 2048},
                            {QStringLiteral("subjectDn"), QStringLiteral("CN=Holder")},
                            {QStringLiteral("phoneContract"), QStringLiteral("0900000000")},
                            {QStringLiteral("emailContract"), QStringLiteral("h@example.test")},
                            {QStringLiteral("certificationProfileId"), 1}};
    QJsonObject renewal = issue;  // not a kind a code hands out
    renewal.insert(QStringLiteral("type"), QStringLiteral("RENEWAL"));
    // The renewal stands first in the list, so passing over it must not stop the issue item behind
    // it. The catalogue is there for the loader given to forms, which reads it from this service.
    start({{QStringLiteral("pendingRequests"),
            QJsonObject{{QStringLiteral("CODE-1"), QJsonArray{renewal, issue}}}},
           {QStringLiteral("catalogue"),
            QJsonObject{{QStringLiteral("certificationProfiles"),
                         QJsonArray{QJsonObject{{QStringLiteral("caName"), QStringLiteral("CA")},
                                                {QStringLiteral("usedAsDefault"), true}}}},
                        {QStringLiteral("provinces"), QJsonArray{QStringLiteral("Ha Noi")}}}}});
    const ServiceCallFrame frame(service->frameInputs(kSerial), dialogs, fakeText);
    TokenContext context;
    // Used directly, without a whole synchronisation, so the frame and the token context are
    // supplied by the test.
    WorkItems items(services, unwrapWithTestbedKey);

    items.fetchPending(frame, context, QStringLiteral("CODE-1"), {});

    // Both items carry request id 7, since one is a copy of the other. It is the count of one form
    // and its kind that show which of them was opened.
    ASSERT_EQ(dialogs.forms().size(), 1);
    EXPECT_EQ(dialogs.forms()[0].kind, FormKind::Registration);
    EXPECT_EQ(dialogs.forms()[0]
                  .input.value(FormData::workItem)
                  .value<TokenWs::CertificateRequest>()
                  .requestId,
              7);
    EXPECT_EQ(reports(QStringLiteral("getRequest")).last().value(QStringLiteral("otp")),
              QStringLiteral("CODE-1"));

    items.fetchPending(frame, context, QStringLiteral("CODE-2"), {});
    // The form count stays at one, and the refusal is the only message so far, so the known code
    // showed none.
    EXPECT_EQ(dialogs.forms().size(), 1);
    EXPECT_EQ(dialogs.messages().size(), 1);
}

}  // namespace

namespace {

// The delete_revoked_cert command supplies the SO PIN and a new user PIN, and the REVOKE item says
// which certificate goes. Neither is enough alone; IncompleteOrUnmatchedItemsOpenNothing has the
// item without the command.
TEST_F(WorkItemsTest, RevocationUsesTheRememberedCommandAndRemovesOnlyTheRevokedCertificate) {
    createToken();
    const QString revokedKey = work.filePath(QStringLiteral("revoked.key"));
    const QString revoked = issue(QStringLiteral("Revoked"), revokedKey);
    const QString keptKey = work.filePath(QStringLiteral("kept.key"));
    const QString kept = issue(QStringLiteral("Kept"), keptKey);
    for (const auto& [certificate, key] :
         {std::pair{revoked, revokedKey}, std::pair{kept, keptKey}}) {
        token.run({QStringLiteral("import"), kSerial, QStringLiteral("--cert"), certificate,
                   QStringLiteral("--key"), key});
    }
    // Both the command's word and the serial are in lower case here and still have to be
    // recognised.
    start(
        {{QStringLiteral("tokenBehaviors"),
          QJsonArray{pinCommand(QStringLiteral("delete_revoked_cert"), kSoPin,
                                QStringLiteral("24682468"))}},
         {QStringLiteral("workItems"),
          QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("REVOKE")},
                                 {QStringLiteral("requestId"), 9},
                                 {QStringLiteral("serialNumber"), serialOf(revoked).toLower()}}}}});

    synchronise();

    EXPECT_EQ(commonNames(), QStringList{QStringLiteral("Kept")});
    // The user PIN from the command is in force after the revocation, in place of kPin.
    EXPECT_EQ(loginWith(QStringLiteral("24682468")), CKR_OK);
    // The command and the item end in a single report, which is made under the item's request id.
    ASSERT_EQ(reports().size(), 1);
    const QJsonObject reported =
        reports()[0].value(QStringLiteral("certificateRequests")).toArray()[0].toObject();
    EXPECT_EQ(reported.value(QStringLiteral("requestId")).toInt(), 9);
    EXPECT_EQ(reported.value(QStringLiteral("type")).toString(), QStringLiteral("REVOKE"));
    EXPECT_EQ(history(), (std::vector<std::pair<AuthorityCommand, AuthorityOutcome>>{
                             {AuthorityCommand::Revoke, AuthorityOutcome::Done}}));
    EXPECT_EQ(pinsInHistoryFile({kPin, kSoPin, QStringLiteral("24682468")}), QStringList{});
}

// Checks what a certificate on the token looks like in the getTokenInfo request: its subject,
// serial number and contents. The comma in the name matters, because the platform's text puts such
// a name in quotes and the service's spelling does not.
TEST_F(WorkItemsTest, CertificatesAreSentAsTheServiceSpellsThem) {
    createToken();
    const QString pem = work.filePath(QStringLiteral("quoted.pem"));
    const QString key = work.filePath(QStringLiteral("quoted.key"));
    const ProgramRun run = runProgram(
        testbedCaScript(QStringLiteral("issue-cert")),
        {ReferenceServiceProcess::pkiDirectory(), QStringLiteral("--subject"),
         QStringLiteral("/C=VN/ST=Ha Noi/CN=Nguyen, Van A"), QStringLiteral("--key-out"), key,
         QStringLiteral("--days"), QStringLiteral("30"), QStringLiteral("--out"), pem});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    token.run({QStringLiteral("import"), kSerial, QStringLiteral("--cert"), pem,
               QStringLiteral("--key"), key});
    start({});

    synchronise();

    const QJsonArray sent = reports(QStringLiteral("getTokenInfo"))[0]
                                .value(QStringLiteral("certificateRequests"))
                                .toArray();
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject entry = sent[0].toObject();
    // The subject was issued as C, ST, CN and is sent with the name first, without quotes and with
    // ST for the province.
    EXPECT_EQ(entry.value(QStringLiteral("subjectDn")).toString(),
              QStringLiteral("CN=Nguyen, Van A, ST=Ha Noi, C=VN"));
    EXPECT_EQ(entry.value(QStringLiteral("serialNumber")).toString(), serialOf(pem).toLower());
    EXPECT_EQ(entry.value(QStringLiteral("certificate")).toString(), base64Der(pem));
}

// Needs neither a token nor the service process, as the notice is built from the list it is given.
// The certificate ends at 17:00:00 UTC on 31 January 2027; seven hours later it is midnight on 1
// February, which is the date the notice has to show.
TEST_F(WorkItemsTest, CompensationNoticeNamesTheOldCertificateInTheAuthoritysZone) {
    const QString pem = work.filePath(QStringLiteral("old.pem"));
    const ProgramRun run =
        runProgram(testbedCaScript(QStringLiteral("issue-cert")),
                   {ReferenceServiceProcess::pkiDirectory(), QStringLiteral("--subject"),
                    QStringLiteral("/C=VN/CN=Tom & Jerry"), QStringLiteral("--key-out"),
                    work.filePath(QStringLiteral("old.key")), QStringLiteral("--not-before"),
                    QStringLiteral("20260101000000Z"), QStringLiteral("--not-after"),
                    QStringLiteral("20270131170000Z"), QStringLiteral("--out"), pem});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    std::vector<TokenCertificate> onToken(1);
    // The certificate read from the file is freed at the end of this statement, so the list needs
    // a duplicate that it owns itself.
    onToken[0].certificate.reset(X509_dup(readCertificateFile(pem).get()));
    onToken[0].commonName = QStringLiteral("Tom & Jerry");
    // The fake texts hold only their numbers and have no place for a value, so the three lines
    // that take one get a text with %s here. Other ids still go to fakeText.
    const TextSource texts = [](TextId id) {
        switch (id) {
            case TextId::NoticeCommonName:
                return QStringLiteral("Name: %s");
            case TextId::NoticeSerialNumber:
                return QStringLiteral("Serial: %s");
            case TextId::NoticeValidTo:
                return QStringLiteral("Valid to: %s");
            default:
                return fakeText(id);
        }
    };
    const QString serial = serialOf(pem).toLower();

    // The ampersand in the name comes out doubled, since a single one in a label would be taken as
    // the mark of a shortcut key.
    EXPECT_EQ(WorkItems::compensationNotice(texts, serial, onToken),
              QStringLiteral("Name: Tom && Jerry\nSerial: ") + serial +
                  QStringLiteral("\nValid to: 01-02-2027 00:00:00+07:00\nT287\nT288"));
    // Without the certificate on the token only its serial number is known.
    EXPECT_EQ(WorkItems::compensationNotice(texts, serial, {}),
              QStringLiteral("\nSerial: ") + serial + QStringLiteral("\n\nT287\nT288"));
}

}  // namespace
