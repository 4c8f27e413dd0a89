#include "app/FormOpeners.h"
#include "app/PinGate.h"
#include "tests/app/FakeTexts.h"
#include "tests/support/PlainWindowState.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/token/SimulatedToken.h"
#include "token/TokenContext.h"
#include "ui/FormData.h"

#include <stop_token>

#include <gtest/gtest.h>

namespace {

const QString kSerial = QStringLiteral("GATE0001");
const QString kPin = QStringLiteral("12345678");
const QString kSoPin = QStringLiteral("87654321");

class PinGateTest : public ::testing::Test {
protected:
    // The token takes PINs of 6 to 10 characters, so the 8-character kPin is inside the range, and
    // tries sets how many wrong ones lock it.
    void insertToken(int tries = 3) {
        token.create(kSerial, kPin, kSoPin, tries,
                     {QStringLiteral("--min-pin"), QStringLiteral("6"), QStringLiteral("--max-pin"),
                      QStringLiteral("10")});
        token.insert(kSerial);
    }

    // The holder types this PIN into the prompt and presses OK.
    void answerPrompt(const QString& pin) {
        // Captures the PIN by value because the handler runs after this function has returned. It
        // accepts only the PIN prompt, so another form would count as cancelled.
        dialogs.setFormHandler([pin](const FormRequest& request) {
            FormResult result;
            result.accepted = request.kind == FormKind::PinPrompt;
            result.secret = Secret(pin.toUtf8());
            return result;
        });
    }

    // Reads the count through a context of its own, which hides the fixture's, so the number comes
    // from the token and not from what the gate remembers.
    int userTriesLeft() {
        TokenContext context;
        EXPECT_EQ(context.openSession(), OpenSessionResult::Open);
        PinStatus status;
        EXPECT_EQ(context.readPinStatus(status), PinStatusResult::Read);
        return status.userLeft;
    }

    bool pass() { return gate.pass(context, window); }

    SimulatedToken token;
    ScriptedDialogs dialogs;
    PlainWindowState window;
    TokenContext context;
    // Stays below dialogs: members are built in order and destroyed in reverse, so the gate never
    // outlives the dialogs it was given.
    PinGate gate{dialogs, fakeText};
};

TEST_F(PinGateTest, RightPinLogsInOnceAndTheNextFormOpensWithoutPrompt) {
    insertToken();
    answerPrompt(kPin);
    EXPECT_TRUE(pass());
    EXPECT_TRUE(window.snapshot().pinVerified);
    EXPECT_TRUE(pass());
    EXPECT_EQ(dialogs.forms().size(), 1);
    EXPECT_TRUE(dialogs.messages().isEmpty());
}

TEST_F(PinGateTest, LoginEndedElsewhereIsAskedForAgain) {
    insertToken();
    answerPrompt(kPin);
    EXPECT_TRUE(pass());
    // Another prompt logged the holder out, as a wrong PIN in the compensation prompt does.
    TokenContext other;
    ASSERT_EQ(other.openSession(), OpenSessionResult::Open);
    // In PKCS #11 a login belongs to the whole application, not to one session, so this logout
    // also ends the login of the fixture's context. The window still says pinVerified, so the gate
    // has to ask the token and cannot rely on that flag.
    other.logout();
    EXPECT_TRUE(pass());
    EXPECT_EQ(dialogs.forms().size(), 2);
    EXPECT_TRUE(context.userLoggedIn());
}

TEST_F(PinGateTest, CancelledPromptTriesNothing) {
    insertToken();
    EXPECT_FALSE(pass());  // no form handler: the prompt ends with Cancel
    EXPECT_TRUE(dialogs.messages().isEmpty());
    EXPECT_EQ(userTriesLeft(), 3);
    EXPECT_FALSE(window.snapshot().pinVerified);
}

TEST_F(PinGateTest, PinLengthOutsideTheRangeSpendsNoTry) {
    insertToken();
    // One below the minimum, one above the maximum and an empty PIN. Each pass ends with one
    // message and does not prompt again.
    for (const QString& pin : {QStringLiteral("12345"), QStringLiteral("12345678901"), QString()}) {
        answerPrompt(pin);
        EXPECT_FALSE(pass()) << pin.toStdString();
    }
    const auto messages = dialogs.messages();
    ASSERT_EQ(messages.size(), 3);
    for (const auto& message : messages) {
        EXPECT_EQ(message.text, QStringLiteral("T51 6..10"));
        EXPECT_EQ(message.caption, QStringLiteral("T90"));
        EXPECT_EQ(message.icon, MessageIcon::Warning);
    }
    // Three wrong PINs would have locked the token had they been sent; the full count proves the
    // length check comes before the login.
    EXPECT_EQ(userTriesLeft(), 3);
}

TEST_F(PinGateTest, WrongPinTellsTheTriesLeftThenTheLock) {
    insertToken(3);
    answerPrompt(QStringLiteral("99999999"));
    // Each pass sends the wrong PIN once: two tries left gives T542, one left gives T541, and the
    // third asks T954 before it sends and then reports the lock with T53. That makes four messages
    // for three passes.
    EXPECT_FALSE(pass());
    EXPECT_FALSE(pass());
    EXPECT_FALSE(pass());
    const auto messages = dialogs.messages();
    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages[0].text, QStringLiteral("T542"));
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(messages[1].text, QStringLiteral("T541"));
    EXPECT_EQ(messages[2].text, QStringLiteral("T954"));  // the final try, answered Yes
    EXPECT_EQ(messages[3].text, QStringLiteral("T53"));
    EXPECT_EQ(messages[3].icon, MessageIcon::Information);
    EXPECT_FALSE(window.snapshot().pinVerified);
    // Each prompt showed the tries left before the holder typed.
    QStringList shown;
    for (const FormRequest& form : dialogs.forms()) {
        shown << form.input.value(FormData::pinTries).toString();
    }
    EXPECT_EQ(shown, (QStringList{QStringLiteral("T950 3"), QStringLiteral("T950 2"),
                                  QStringLiteral("T951")}));
}

// On the final try the holder is asked first: No sends nothing (the try stays) and the prompt
// comes again, to correct the PIN or cancel; Yes sends it.
TEST_F(PinGateTest, FinalTryIsSentOnlyWhenTheHolderSaysYes) {
    insertToken(3);
    // Leaves one try on the token without going through the gate, so the first prompt is already
    // the final one.
    token.run({QStringLiteral("tries"), kSerial, QStringLiteral("--user"), QStringLiteral("1")});
    int prompts = 0;
    dialogs.setFormHandler([&prompts](const FormRequest&) {
        FormResult result;
        result.accepted = ++prompts == 1;  // the second prompt is cancelled
        result.secret = Secret(QByteArrayLiteral("99999999"));
        return result;
    });
    // Answers the question about the final try with No. Without a queued answer the dialogs say
    // Yes, as the test above relies on, and the try would be spent.
    dialogs.queueAnswer(false);
    EXPECT_FALSE(pass());
    EXPECT_EQ(prompts, 2);
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("T954"));
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Warning);
    EXPECT_EQ(userTriesLeft(), 1);

    answerPrompt(kPin);
    dialogs.queueAnswer(true);
    EXPECT_TRUE(pass());
    EXPECT_TRUE(window.snapshot().pinVerified);
    EXPECT_EQ(userTriesLeft(), 3);  // the right PIN gives the tries back
}

TEST_F(PinGateTest, NoTokenTellsText50) {
    answerPrompt(kPin);
    EXPECT_FALSE(pass());
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("T50"));
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Error);
}

TEST(StateCheck, RefusesUntilTheFirstSynchronisationHasStarted) {
    ScriptedDialogs dialogs;
    const PinGate gate(dialogs, fakeText);
    WindowStateData state;
    // Each refusal adds one message. The accepted counter adds none, which is why three are
    // expected after four calls.
    for (int counter : {0, 1, 2}) {
        state.noticeCounter = counter;
        EXPECT_FALSE(gate.stateCheck(state));
    }
    state.noticeCounter = kNoticeCounterSynchronised;
    EXPECT_TRUE(gate.stateCheck(state));
    ASSERT_EQ(dialogs.messages().size(), 3);
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("T271"));
    EXPECT_EQ(dialogs.messages()[0].caption, QStringLiteral("T90"));
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Information);
}

// The form openers, with a catalogue that the service hands out on the first load only.
class FormOpenersTest : public ::testing::Test {
protected:
    // Sets only what the forms are given. tokenEmpty and noticeCounter keep their defaults, so a
    // test can tell whether an outcome changed them.
    void SetUp() override {
        window.update([](WindowStateData& state) {
            state.tokenPresent = true;
            state.serialNumber = QStringLiteral("SN42");
            state.serviceUrl = QByteArrayLiteral("https://service.test/TokenService/TokenWS");
        });
    }

    // Answers the request-type form with the code, and the registration form as given.
    void answer(bool typeAccepted, const QString& code, bool installed) {
        // Copies its arguments because it is called after answer has returned. An empty code leads
        // on to registration, a filled one to the pending requests.
        dialogs.setFormHandler([=](const FormRequest& request) {
            FormResult result;
            if (request.kind == FormKind::RequestType) {
                result.accepted = typeAccepted;
                result.output.insert(FormData::authenticationCode, code);
            } else if (request.kind == FormKind::Registration) {
                result.accepted = true;
                result.output.insert(FormData::certificateInstalled, installed);
            }
            return result;
        });
    }

    QList<FormKind> formKinds() const {
        QList<FormKind> kinds;
        for (const FormRequest& request : dialogs.forms()) {
            kinds << request.kind;
        }
        return kinds;
    }

    void open(FormKind kind) { openers.open(kind, std::stop_token()); }

    ScriptedDialogs dialogs;
    PlainWindowState window;
    int loads = 0;
    bool serviceAnswers = true;
    QStringList fetchedCodes;
    // The loader reads serviceAnswers at each load, so a test can switch the service on midway.
    // When it is off the catalogue is left untouched, which the launcher takes as missing.
    // Declared before openers, which is built from it.
    FormLauncher launcher{dialogs, window, fakeText,
                          [this](CertificationCatalogue& catalogue, const WindowStateData& state,
                                 Dialogs&, const std::stop_token&) {
                              ++loads;
                              EXPECT_EQ(state.serialNumber, QStringLiteral("SN42"));
                              if (serviceAnswers) {
                                  TokenWs::CertificationProfilesAndCAs answer;
                                  answer.provinces = {QStringLiteral("Ha Noi")};
                                  TokenWs::CertificationProfiles authority;
                                  authority.caName = QStringLiteral("Test CA");
                                  answer.certificationProfiles = {authority};
                                  catalogue.replace(answer);
                              }
                          }};
    FormOpeners openers{launcher, window};
};

TEST_F(FormOpenersTest, RegistrationWithAnInstalledCertificateRebuildsTheTree) {
    answer(true, QString(), true);
    open(FormKind::RequestType);
    EXPECT_EQ(formKinds(), (QList<FormKind>{FormKind::RequestType, FormKind::Registration}));
    const FormRequest type = dialogs.forms().first();
    EXPECT_EQ(type.input.value(FormData::serialNumber).toString(), QStringLiteral("SN42"));
    EXPECT_EQ(type.input.value(FormData::serviceUrl).toByteArray(),
              QByteArrayLiteral("https://service.test/TokenService/TokenWS"));
    const FormRequest registration = dialogs.forms().last();
    EXPECT_EQ(registration.input.value(FormData::country).toString(), QStringLiteral("VN"));
    const auto catalogue = registration.input.value(FormData::catalogue).value<CatalogueCopy>();
    EXPECT_EQ(catalogue.provinces, QStringList{QStringLiteral("Ha Noi")});
    ASSERT_TRUE(catalogue.defaultAuthority);
    EXPECT_EQ(catalogue.defaultAuthority->caName, QStringLiteral("Test CA"));
    // An installed certificate means the token is no longer empty: the flag is cleared, the
    // counter moves to the value stateCheck accepts, and the tree is rebuilt.
    const WindowStateData state = window.snapshot();
    EXPECT_FALSE(state.tokenEmpty);
    EXPECT_EQ(state.noticeCounter, kNoticeCounterSynchronised);
    EXPECT_EQ(window.operations(), QStringList{QStringLiteral("buildNavigationTree")});
}

TEST_F(FormOpenersTest, OtherRegistrationOutcomesLeaveTheWindowAlone) {
    openers.setPendingRequestsFetch(
        [this](const QString& code, const std::stop_token&) { fetchedCodes << code; });
    answer(false, QString(), true);
    open(FormKind::RequestType);
    EXPECT_EQ(formKinds(), QList<FormKind>{FormKind::RequestType});

    answer(true, QStringLiteral("123456"), true);
    open(FormKind::RequestType);
    // The recorded forms add up over the test: one from the refused round plus one here, so no
    // registration followed.
    EXPECT_EQ(formKinds().size(), 2);  // the code leads to the pending requests instead
    EXPECT_EQ(fetchedCodes, QStringList{QStringLiteral("123456")});

    answer(true, QString(), false);
    open(FormKind::RequestType);
    EXPECT_EQ(formKinds().last(), FormKind::Registration);

    EXPECT_TRUE(window.snapshot().tokenEmpty);
    EXPECT_TRUE(window.operations().isEmpty());
}

// The catalogue is loaded once and kept; without one the forms that need it do not open.
TEST_F(FormOpenersTest, CatalogueIsLoadedWhenMissingAndItsAbsenceIsTold) {
    serviceAnswers = false;
    open(FormKind::Renewal);
    EXPECT_TRUE(dialogs.forms().isEmpty());
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("T305"));
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Error);

    serviceAnswers = true;
    // A failed load is not remembered, so this open loads again and succeeds; the next form reuses
    // that catalogue. With the failed attempt that makes two loads. The recorded forms hold no PIN
    // prompt, so open does not run the gate itself.
    open(FormKind::Renewal);
    open(FormKind::ChangeInformation);
    open(FormKind::CustomerInformation);  // needs no catalogue
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(formKinds(), (QList<FormKind>{FormKind::Renewal, FormKind::ChangeInformation,
                                            FormKind::CustomerInformation}));
    EXPECT_TRUE(dialogs.forms()[1].input.value(FormData::catalogue).canConvert<CatalogueCopy>());
}

// A stop request (the token went, the window closes) keeps the form closed and says nothing.
TEST_F(FormOpenersTest, StoppedBeforeTheCatalogueArrivedOpensNothing) {
    std::stop_source stop;
    // Requested before open is called; as the loader then never runs, the stop is noticed before
    // the service is asked.
    stop.request_stop();
    openers.open(FormKind::Renewal, stop.get_token());
    EXPECT_EQ(loads, 0);
    EXPECT_TRUE(dialogs.forms().isEmpty());
    EXPECT_TRUE(dialogs.messages().isEmpty());
}

}  // namespace
