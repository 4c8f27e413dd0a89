/*
 * Checks the PIN change logic without a page or a real token: a fake token gives the answers a
 * case asks for, and scripted dialogs record what the holder is told. One table runs single
 * attempts and compares the message, whether the token was asked, and the outcome the page has to
 * act on. The order of the steps shows in the cases: token limits, lengths, confirmation, then the
 * token itself. Two further tests cover the bytes handed over and the question before the last
 * try.
 */
#include "pin/PinChange.h"

#include "tests/support/ScriptedDialogs.h"

#include <gtest/gtest.h>

namespace {

QString textName(TextId id) {
    // This text carries placeholders that the code under test fills with the token's limits, so a
    // case can expect "T51 4-8". Other texts are just their number.
    if (id == TextId::PinLengthRange) {
        return QStringLiteral("T51 %d-%d");
    }
    return QStringLiteral("T%1").arg(int(id));
}

// A token whose every answer the test sets; it records what it was asked to change.
class FakeToken : public PinChangeToken {
public:
    // The defaults describe a token on which a change succeeds, so a case sets only what differs.
    bool sessionOpens = true;
    bool infoReadable = true;
    CK_RV changeAnswer = CKR_OK;
    bool statusReadable = true;
    unsigned char userTriesLeft = 2;

    // Tells an attempt refused beforehand (0) from one that reached the token (1), which matters
    // because a wrong PIN sent to a token costs a try.
    int changes = 0;
    QByteArray oldPin;
    QByteArray newPin;

    bool openSession() override { return sessionOpens; }
    // The limits are filled in even when the answer is false, so the caller has to go by the
    // return value and not by the structure's content.
    bool readTokenInfo(CK_TOKEN_INFO& info) override {
        info.ulMinPinLen = 4;
        info.ulMaxPinLen = 8;
        return infoReadable;
    }
    CK_RV changeUserPin(const QByteArray& oldValue, const QByteArray& newValue) override {
        ++changes;
        oldPin = oldValue;
        newPin = newValue;
        return changeAnswer;
    }
    // The count is whatever the case has set; a refused change does not lower it. An unreadable
    // status gives the default PinTries, in which nothing is known.
    PinTries readUserPinTries() override {
        return statusReadable ? PinTries::fromCount(userTriesLeft) : PinTries{};
    }
};

struct Case {
    const char* name;
    std::function<void(FakeToken&)> setUp;
    QString oldPin;
    QString newPin;
    QString confirmation;
    QString message;  // empty: none
    MessageIcon icon;
    // Whether the change reaches the token, which is false when a check before it fails.
    bool tokenAsked;
    // What the caller should do with its record of a changed PIN: Set after a success, Clear when
    // the status cannot be read after a refusal, Keep in the other cases here.
    PinChangedFlag flag;
    // True once the token has accepted the change or refused the old PIN. Mistakes in length or
    // confirmation leave the edits as typed.
    bool clearEdits;
    PinChangeResult result;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class PinChange : public ::testing::TestWithParam<Case> {};

TEST_P(PinChange, TellsTheHolderAndReportsWhatToDo) {
    const Case& c = GetParam();
    FakeToken token;
    // A case without a set-up holds an empty std::function, and calling that would throw.
    if (c.setUp) {
        c.setUp(token);
    }
    ScriptedDialogs dialogs;
    const PinChangeOutcome outcome =
        changeUserPin(token, dialogs, textName, c.oldPin, c.newPin, c.confirmation);

    const QList<ScriptedDialogs::Message> messages = dialogs.messages();
    if (c.message.isEmpty()) {
        EXPECT_TRUE(messages.isEmpty());
    } else {
        // Exactly one message: a second one, such as an unexpected question about the last try,
        // fails the case.
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].text, c.message);
        EXPECT_EQ(messages[0].caption, QStringLiteral("T90"));
        EXPECT_EQ(messages[0].icon, c.icon);
    }
    EXPECT_EQ(token.changes, c.tokenAsked ? 1 : 0);
    EXPECT_EQ(outcome.flag, c.flag);
    EXPECT_EQ(outcome.clearEdits, c.clearEdits);
    EXPECT_EQ(outcome.result, c.result);
}

// With limits of 4 to 8, these two PINs sit exactly on the lower and the upper bound and must both
// pass.
const QString kOld = QStringLiteral("1111");
const QString kNew = QStringLiteral("22223333");

// Lengths are checked before the confirmation is compared, so an empty confirmation gives the
// range message and not the mismatch. A new PIN equal to the old one is left to the token to
// judge. In the wrong-PIN case "T542" is text 54 followed by the 2 tries left.
INSTANTIATE_TEST_SUITE_P(
    Attempts, PinChange,
    ::testing::Values(
        Case{"Changed", nullptr, kOld, kNew, kNew, QStringLiteral("T55"), MessageIcon::Information,
             true, PinChangedFlag::Set, true, PinChangeResult::Changed},
        Case{"NoSession", [](FakeToken& t) { t.sessionOpens = false; }, kOld, kNew, kNew,
             QStringLiteral("T50"), MessageIcon::Error, false, PinChangedFlag::Keep, false,
             PinChangeResult::TokenUnreadable},
        Case{"TokenInfoUnreadable", [](FakeToken& t) { t.infoReadable = false; }, kOld, kNew,
             kNew, QStringLiteral("T50"), MessageIcon::Error, false, PinChangedFlag::Keep, false,
             PinChangeResult::TokenUnreadable},
        Case{"OldPinTooShortSpendsNoTry", nullptr, QStringLiteral("111"), kNew, kNew,
             QStringLiteral("T51 4-8"), MessageIcon::Warning, false, PinChangedFlag::Keep, false,
             PinChangeResult::LengthOutOfRange},
        Case{"NewPinTooLong", nullptr, kOld, QStringLiteral("123456789"),
             QStringLiteral("123456789"), QStringLiteral("T51 4-8"), MessageIcon::Warning, false,
             PinChangedFlag::Keep, false, PinChangeResult::LengthOutOfRange},
        Case{"ConfirmationEmpty", nullptr, kOld, kNew, QString(), QStringLiteral("T51 4-8"),
             MessageIcon::Warning, false, PinChangedFlag::Keep, false,
             PinChangeResult::LengthOutOfRange},
        Case{"ConfirmationDiffers", nullptr, kOld, kNew, QStringLiteral("22223334"),
             QStringLiteral("T52"), MessageIcon::Warning, false, PinChangedFlag::Keep, false,
             PinChangeResult::Mismatch},
        Case{"ConfirmationDiffersInCase", nullptr, kOld, QStringLiteral("abcdEF"),
             QStringLiteral("abcdef"), QStringLiteral("T52"), MessageIcon::Warning, false,
             PinChangedFlag::Keep, false, PinChangeResult::Mismatch},
        Case{"NewEqualToOldGoesToTheToken", nullptr, kOld, kOld, kOld, QStringLiteral("T55"),
             MessageIcon::Information, true, PinChangedFlag::Set, true, PinChangeResult::Changed},
        Case{"TokenRefusesTheLength", [](FakeToken& t) { t.changeAnswer = CKR_PIN_LEN_RANGE; },
             kOld, kNew, kNew, QStringLiteral("T51 4-8"), MessageIcon::Warning, true,
             PinChangedFlag::Keep, false, PinChangeResult::LengthOutOfRange},
        Case{"WrongOldPinTwoTriesLeft", [](FakeToken& t) { t.changeAnswer = CKR_PIN_INCORRECT; },
             kOld, kNew, kNew, QStringLiteral("T542"), MessageIcon::Error, true,
             PinChangedFlag::Keep, true, PinChangeResult::WrongPin},
        Case{"LastTryLocksThePin",
             [](FakeToken& t) {
                 t.changeAnswer = CKR_PIN_INCORRECT;
                 // The fake does not count down, so it reports 0 before the attempt too. No
                 // question may come from that, and after the refusal 0 means locked, text 53 in
                 // place of 54.
                 t.userTriesLeft = 0;
             },
             kOld, kNew, kNew, QStringLiteral("T53"), MessageIcon::Warning, true,
             PinChangedFlag::Keep, true, PinChangeResult::Locked},
        Case{"PinStatusUnreadable",
             [](FakeToken& t) {
                 t.changeAnswer = CKR_PIN_INCORRECT;
                 // The PIN was refused but the tries are unknown, so text 955 appears without a
                 // count, and this is the case that clears the flag.
                 t.statusReadable = false;
             },
             kOld, kNew, kNew, QStringLiteral("T955"), MessageIcon::Error, true,
             PinChangedFlag::Clear, true, PinChangeResult::StatusUnreadable}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PinChangeToken, GetsThePinsAsTyped) {
    FakeToken token;
    ScriptedDialogs dialogs;
    changeUserPin(token, dialogs, textName, QStringLiteral("1234"), QStringLiteral("5678ab"),
                  QStringLiteral("5678ab"));
    // The PINs must arrive byte for byte, in the right order and without padding or a terminator.
    EXPECT_EQ(token.oldPin, QByteArray("1234"));
    EXPECT_EQ(token.newPin, QByteArray("5678ab"));
}

// With one try left the holder is asked before the old PIN goes to the token; No sends nothing and
// leaves the edits as they are.
TEST(PinChangeFinalTry, AsksBeforeSendingAndNoSendsNothing) {
    // Both answers run through the same steps with a new token and new dialogs, so no count or
    // message carries over.
    for (const bool send : {false, true}) {
        FakeToken token;
        token.userTriesLeft = 1;
        ScriptedDialogs dialogs;
        // Queued before the call, because the question is asked and answered inside it.
        dialogs.queueAnswer(send);
        const PinChangeOutcome outcome = changeUserPin(token, dialogs, textName, kOld, kNew, kNew);
        const QList<ScriptedDialogs::Message> messages = dialogs.messages();
        // Only the first message, the question, is examined, since a Yes lets the change go on and
        // tell its own result.
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_EQ(messages[0].text, QStringLiteral("T954"));
        EXPECT_EQ(messages[0].icon, MessageIcon::Warning);
        EXPECT_EQ(token.changes, send ? 1 : 0);
        // After a Yes the fake's default answer, CKR_OK, makes the change succeed. After a No
        // nothing was sent, so no try is spent and the typed PINs stay.
        EXPECT_EQ(outcome.result, send ? PinChangeResult::Changed : PinChangeResult::NotSent);
        EXPECT_EQ(outcome.clearEdits, send);
    }
}

}  // namespace
