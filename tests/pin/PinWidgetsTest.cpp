/*
 * Drives the PIN prompt and the change-PIN page through their widgets, which are found by object
 * name and given keys and clicks as a holder would give them. Texts come from a stub that turns a
 * text id into "T" and its number, so an expected "T55" names a text and not its wording. On the
 * page a click leads to the simulated token, and the outcome is read back from the recorded
 * messages, the edits, the tries line and a separate token session. The fixtures wait in SetUp
 * until the window is exposed, before a test sends input.
 */
#include "pin/CPassword.h"
#include "pin/CPinCode.h"

#include "tests/pages/QtApplication.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/token/SimulatedToken.h"
#include "token/TokenContext.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Two texts keep number patterns because the code under test fills them in: with 4 and 8 the first
// is shown as "T51 4-8", with 3 tries the second as "T950 3". Such an expectation therefore checks
// both the text chosen and the numbers put into it.
QString textName(TextId id) {
    if (id == TextId::PinLengthRange) {
        return QStringLiteral("T51 %d-%d");
    }
    if (id == TextId::PinTriesLeft) {
        return QStringLiteral("T950 %d");
    }
    return QStringLiteral("T%1").arg(int(id));
}

template <typename T>
T* child(QWidget& parent, const char* name) {
    // findChild looks through the whole tree below parent, so nesting inside layouts or frames
    // does not matter. ASSERT_NE needs a function returning void, so a missing widget is reported
    // by name and the null pointer still goes back to the caller.
    T* found = parent.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class PinPrompt : public WithQtApplication, public ::testing::Test {
protected:
    void SetUp() override {
        prompt.show();
        // A fatal failure in SetUp makes googletest skip the test body, so no test types into a
        // window that did not appear.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
        edit = child<QLineEdit>(prompt, "pin");
    }

    // Base classes are constructed before members, so WithQtApplication has done its part before
    // this widget is built; Qt needs a QApplication before the first QWidget.
    CPassword prompt{textName};
    QLineEdit* edit = nullptr;
};

TEST_F(PinPrompt, AsksWithText35InAPasswordEdit) {
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("T35"));
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QPushButton>(prompt, "okButton")->text(), QStringLiteral("T150"));
    EXPECT_EQ(child<QPushButton>(prompt, "cancelButton")->text(), QStringLiteral("T151"));
}

TEST_F(PinPrompt, EnterKeepsThePinAndGivesItOutOnce) {
    QTest::keyClicks(edit, QStringLiteral("123456"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(prompt.result(), QDialog::Accepted);
    // Accepting empties the edit, so the digits do not stay behind in the widget once the prompt
    // has them.
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(prompt.takePin().view(), QByteArrayView("123456"));
    // takePin hands the PIN over and keeps nothing; a second call gets an empty one.
    EXPECT_TRUE(prompt.takePin().isEmpty());
}

// The prompt does not refuse an empty PIN. Since takePin is also empty after a cancel, a caller
// has to look at result() to tell the two apart.
TEST_F(PinPrompt, OkWithAnEmptyEditAcceptsAnEmptyPin) {
    QTest::mouseClick(child<QPushButton>(prompt, "okButton"), Qt::LeftButton);
    EXPECT_EQ(prompt.result(), QDialog::Accepted);
    EXPECT_TRUE(prompt.takePin().isEmpty());
}

TEST_F(PinPrompt, EscapeCancelsWithoutThePin) {
    QTest::keyClicks(edit, QStringLiteral("123456"));
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(prompt.result(), QDialog::Rejected);
    EXPECT_TRUE(prompt.takePin().isEmpty());
    // The same prompt can be shown again after a cancel; the digits typed the first time must not
    // reappear.
    prompt.show();
    EXPECT_TRUE(edit->text().isEmpty());
}

// Language texts are shown as written, even when they look like markup.
TEST(PinPages, TextsThatLookLikeMarkupAreShownAsWritten) {
    // There is no fixture here, so the application has to be set up by hand before the two widgets
    // below are built.
    qtApplication();
    // Left to its default format, a QLabel guesses from the text whether it is markup and would
    // turn this one into a link. Plain text has to be set on each label for the tags to stay
    // visible.
    const TextSource markup = [](TextId id) {
        return QStringLiteral("<a href=\"file:///etc\">T%1</a>").arg(int(id));
    };
    ScriptedDialogs dialogs;
    CPinCode page(dialogs, markup);
    CPassword prompt(markup);
    for (QWidget* widget : {static_cast<QWidget*>(&page), static_cast<QWidget*>(&prompt)}) {
        for (const QLabel* label : widget->findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            // The tries line stays empty until it reads a token.
            if (label->objectName() != QLatin1String("pinTries")) {
                EXPECT_TRUE(label->text().startsWith(QStringLiteral("<a href=")));
            }
        }
    }
}

// The change-PIN page on the simulated token: PIN 11112222, lengths 4 to 8, three tries.
class ChangePinPage : public WithQtApplication, public ::testing::Test {
protected:
    // The token is created and inserted before the page exists, because the page is expected to
    // show the tries left without a button being pressed.
    void SetUp() override {
        token.create(QStringLiteral("SN0001"), QStringLiteral("11112222"),
                     QStringLiteral("99998888"), 3,
                     {QStringLiteral("--min-pin"), QStringLiteral("4"), QStringLiteral("--max-pin"),
                      QStringLiteral("8")});
        token.insert(QStringLiteral("SN0001"));
        auto* layout = new QVBoxLayout(&window);
        // window is the Qt parent and deletes the page with itself, so the raw pointers in this
        // fixture are not deleted by hand.
        page = new CPinCode(dialogs, textName, &window);
        layout->addWidget(page);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        oldPin = child<QLineEdit>(*page, "oldPin");
        newPin = child<QLineEdit>(*page, "newPin");
        confirmation = child<QLineEdit>(*page, "confirmPin");
    }

    // setText replaces what an edit holds, where key clicks would add to it. That matters after a
    // refusal that leaves the old text in place.
    void type(const QString& oldText, const QString& newText, const QString& confirmText) {
        oldPin->setText(oldText);
        newPin->setText(newText);
        confirmation->setText(confirmText);
    }

    void pressChange() {
        QTest::mouseClick(child<QPushButton>(*page, "changeButton"), Qt::LeftButton);
    }

    // Texts in the order shown, questions included. Comparing the whole list also catches a
    // message too many.
    QStringList messageTexts() const {
        QStringList texts;
        for (const auto& message : dialogs.messages()) {
            texts << message.text;
        }
        return texts;
    }

    bool editsEmpty() const {
        return oldPin->text().isEmpty() && newPin->text().isEmpty() &&
               confirmation->text().isEmpty();
    }

    // Asks the token through a session of its own, so the count does not depend on what the page
    // displays.
    int userTriesLeft() {
        TokenContext context;
        EXPECT_EQ(context.openSession(), OpenSessionResult::Open);
        PinStatus status;
        EXPECT_EQ(context.readPinStatus(status), PinStatusResult::Read);
        return status.userLeft;
    }

    // The token and the dialogs are declared before window: members are destroyed in reverse
    // order, so the page inside window goes first, while both still exist.
    SimulatedToken token;
    ScriptedDialogs dialogs;
    QDialog window;  // stands in for the main window, which Escape would close
    CPinCode* page = nullptr;
    QLineEdit* oldPin = nullptr;
    QLineEdit* newPin = nullptr;
    QLineEdit* confirmation = nullptr;
};

TEST_F(ChangePinPage, ChangesThePinOnTheToken) {
    type(QStringLiteral("11112222"), QStringLiteral("4321"), QStringLiteral("4321"));
    pressChange();
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("T55")});
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Information);
    EXPECT_TRUE(editsEmpty());
    EXPECT_TRUE(page->takePinChanged());
    // Reading the flag resets it, so one change is reported to the caller once.
    EXPECT_FALSE(page->takePinChanged());

    TokenContext context;
    ASSERT_EQ(context.openSession(), OpenSessionResult::Open);
    // A fresh login with the new PIN shows that the token itself took the change, beyond what the
    // message says.
    EXPECT_EQ(context.loginUser("4321"), CKR_OK);
}

TEST_F(ChangePinPage, ShortOldPinIsRefusedBeforeTheTokenIsAsked) {
    // Three characters against a minimum of four. The edit keeps its text so that the holder can
    // correct it, and the count stays at 3 because no login was tried.
    type(QStringLiteral("111"), QStringLiteral("4321"), QStringLiteral("4321"));
    pressChange();
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("T51 4-8")});
    EXPECT_EQ(oldPin->text(), QStringLiteral("111"));
    EXPECT_EQ(userTriesLeft(), 3);
    EXPECT_FALSE(page->takePinChanged());
}

TEST_F(ChangePinPage, MismatchedConfirmationIsRefused) {
    // The old PIN is right and the new one has a valid length, so the last digit of the
    // confirmation is the sole reason for the refusal.
    type(QStringLiteral("11112222"), QStringLiteral("4321"), QStringLiteral("4322"));
    pressChange();
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("T52")});
    EXPECT_EQ(userTriesLeft(), 3);
}

// The tries left show under the edits from the start and after each try; the final try is sent
// only after the holder's Yes, and a No leaves the edits and the tries as they were.
TEST_F(ChangePinPage, WrongOldPinCountsDownThenLocks) {
    const auto* tries = child<QLabel>(*page, "pinTries");
    EXPECT_EQ(tries->text(), QStringLiteral("T950 3"));
    type(QStringLiteral("00000000"), QStringLiteral("4321"), QStringLiteral("4321"));
    pressChange();
    EXPECT_TRUE(editsEmpty());
    EXPECT_EQ(tries->text(), QStringLiteral("T950 2"));
    type(QStringLiteral("00000000"), QStringLiteral("4321"), QStringLiteral("4321"));
    pressChange();
    // Two wrong tries take the count from 3 to 1. For the last one the line changes to a text of
    // its own, without a number.
    EXPECT_EQ(tries->text(), QStringLiteral("T951"));

    type(QStringLiteral("00000000"), QStringLiteral("4321"), QStringLiteral("4321"));
    // The queued No answers the question that comes before the final try; the edits and the one
    // remaining try must outlast it.
    dialogs.queueAnswer(false);
    pressChange();
    EXPECT_EQ(oldPin->text(), QStringLiteral("00000000"));
    EXPECT_EQ(userTriesLeft(), 1);

    pressChange();  // Yes this time
    // Two wrong tries give T542 and T541, the question T954 comes once for the No and once for the
    // Yes, and T53 tells that the PIN is now locked. Nothing was retyped for the last press, which
    // works because the No left the edits alone.
    EXPECT_EQ(messageTexts(),
              (QStringList{QStringLiteral("T542"), QStringLiteral("T541"), QStringLiteral("T954"),
                           QStringLiteral("T954"), QStringLiteral("T53")}));
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Error);
    EXPECT_EQ(dialogs.messages()[4].icon, MessageIcon::Warning);
    EXPECT_EQ(tries->text(), QStringLiteral("T953"));
    EXPECT_FALSE(page->takePinChanged());
}

TEST_F(ChangePinPage, EnterChangesAndEscapeStaysOnThePage) {
    type(QStringLiteral("11112222"), QStringLiteral("4321"), QStringLiteral("4321"));
    QTest::keyClick(confirmation, Qt::Key_Return);
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("T55")});

    QTest::keyClick(oldPin, Qt::Key_Escape);
    // An Escape that the page let through would reach the QDialog and close it. The visibility
    // check is the one that notices, since result() starts at 0 and QDialog::Rejected is 0 as
    // well.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.result(), 0);
}

// Leaving the page, as the window does when the token is removed, forgets what was typed, so a
// token inserted later is never handed the PINs meant for another; a new visit starts in the
// old-PIN edit.
TEST_F(ChangePinPage, PinsAreForgottenWhenThePageIsLeft) {
    // hasFocus() is true only in the active window, so without this step the focus check below
    // would fail whatever the page does.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClicks(oldPin, QStringLiteral("11112222"));
    QTest::keyClicks(newPin, QStringLiteral("4321"));
    QTest::keyClicks(confirmation, QStringLiteral("4321"));
    // Moves the focus off the old-PIN edit first, so that finding it there again shows that the
    // page put it back.
    confirmation->setFocus();
    page->hide();
    page->show();
    EXPECT_TRUE(editsEmpty());
    EXPECT_TRUE(oldPin->hasFocus());

    type(QStringLiteral("11112222"), QStringLiteral("4321"), QStringLiteral("4321"));
    // Clears without leaving the page. The press that follows meets an old PIN of length 0, below
    // the minimum of 4, and spends no try.
    page->clearEdits();
    EXPECT_TRUE(editsEmpty());
    pressChange();
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("T51 4-8")});
    EXPECT_EQ(userTriesLeft(), 3);
}

TEST_F(ChangePinPage, NoTokenShowsText50) {
    token.remove(QStringLiteral("SN0001"));
    // These are the values that succeed while the token is inserted, so its absence is the one
    // thing left to refuse.
    type(QStringLiteral("11112222"), QStringLiteral("4321"), QStringLiteral("4321"));
    pressChange();
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("T50")});
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Error);
}

}  // namespace
