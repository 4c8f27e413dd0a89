// The request-type and registration forms offscreen, with texts that name their numbers, the
// window's style sheet, scripted dialogs and a scripted submission.
#include "requests/CAuthInfo.h"
#include "requests/CRegCert.h"
#include "requests/CReqChangeInfo.h"
#include "requests/CRequestEdit.h"
#include "requests/Renew.h"
#include "requests/RequestForms.h"
#include "tests/app/FakeTexts.h"
#include "tests/crypto/QtPrinting.h"
#include "tests/pages/QtApplication.h"
#include "tests/requests/CertificateFixture.h"
#include "tests/requests/RegistrationFixture.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/WaitUntil.h"
#include "ui/FormData.h"
#include "ui/FormRegistry.h"
#include "ui/Style.h"
#include "ui/WindowThread.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

// Shortens the many QString literals of the tests; the argument has to be a string literal, not a
// variable.
#define S(text) QStringLiteral(text)

using namespace RegistrationFixture;

// Finds a widget at any depth below parent by its object name. It uses EXPECT because ASSERT can't
// return from a function with a result; a missing widget is reported by name here, before the
// caller uses the null pointer.
template <typename T>
T* child(QWidget& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// Renders the edit with its style sheet and reads one pixel, so the tests check the colour
// actually drawn and not a property. For an edit 200 wide and 24 high, that is the pixel at 196,
// 12.
QColor background(QLineEdit* edit) {
    // Inside the frame, right of any text.
    return edit->grab().toImage().pixelColor(edit->width() - 4, edit->height() / 2);
}

// Lets a scripted submission go on when the test says so.
class Gate {
public:
    // The flag changes under the lock, so a waiter can't test it and then miss the notification.
    // The gate never closes again: a wait() that comes after open() returns at once.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // The predicate covers both a gate opened before the wait and a wake-up without a
    // notification.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Shared by all tests below. The forms run on the window thread and call the scripted submission,
// which records its arguments from a worker thread. Tests set the outcome and flags first, click,
// wait with waitUntil and then read the records under the mutex.
class RequestFormsTest : public WithQtApplication, public ::testing::Test {
protected:
    // The registry's forms get the same dialogs and submission as the forms the tests build
    // themselves, so messages and records end up in one place either way. All members, submit
    // included, are initialised before this body runs.
    RequestFormsTest() {
        owner.setStyleSheet(Style::styleSheet());
        registerRequestForms(registry, fakeText, dialogs, submit);
    }

    // The members are destroyed right after this body, so this is the last point at which to wait
    // for a worker. The gate opens first, since a submission held there would otherwise never
    // bring running back to 0.
    ~RequestFormsTest() override {
        // A submission the test left running must not outlive what it records into.
        gate.open();
        waitUntil([this] { return running == 0; });
    }

    // Opens the form directly, without the registry, so no modal loop blocks the test and it can
    // go on with its clicks. The returned pointer owns the form, which therefore goes before its
    // parent, owner.
    std::unique_ptr<CRegCert> showRegistration(const TokenWs::CertificateRequest& item) {
        auto form = std::make_unique<CRegCert>(fakeText, dialogs, submit, &owner);
        form->showRegistration(openRegistration(item, catalogue()), catalogue().provinces);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    // The data the registry hands to a registration form. The re-issue test takes the same request
    // and changes only its kind.
    static FormRequest registrationRequest(const TokenWs::CertificateRequest& item) {
        return {FormKind::Registration,
                {{FormData::workItem, QVariant::fromValue(item)},
                 {FormData::requestKind, 8},
                 {FormData::catalogue, QVariant::fromValue(catalogue())},
                 {FormData::serviceUrl, QByteArray("https://127.0.0.1:9/TokenService/TokenWS")}}};
    }

    // Runs a form of the registry; act sees it once it is open.
    template <typename Act>
    FormResult run(const FormRequest& request, Act act) {
        // registry.run returns only when the form has ended, so act is queued beforehand and runs
        // from the form's own event loop. It must therefore lead to the form's end, by rejecting
        // it or by a submission that completes it. Because run blocks until then, act may capture
        // the caller's locals by reference.
        QTimer::singleShot(0, &owner, [this, kind = request.kind, act] {
            QDialog* form = registry.openForm(kind);
            EXPECT_NE(form, nullptr);
            if (form != nullptr) {
                act(*form);
            }
        });
        return registry.run(request);
    }

    // Takes the mutex itself, so it must not be called while the test holds it. Both lists grow
    // under one lock, so a count of 1 also means that states has its entry.
    int submissions() const {
        std::lock_guard lock(mutex);
        return int(inputs.size());
    }

    // Declared ahead of the registry, which is built with its address, and so also destroyed after
    // it.
    QWidget owner;
    ScriptedDialogs dialogs;
    FormRegistry registry{&owner};

    // The scripted submission: records what it was given, and waits at the gate when told to.
    mutable std::mutex mutex;
    QList<RequestState> states;
    QList<RequestInput> inputs;
    // This and the two flags below are read by the worker without the lock, so a test sets them
    // before it clicks send.
    SubmissionOutcome outcome;
    bool holdAtGate = false;
    bool throwBadAlloc = false;
    Gate gate;
    // Atomic because the worker changes it while the window thread polls it.
    std::atomic<int> running{0};
    std::atomic<bool> sawStop{false};
    // Runs in place of the real submission. It counts itself as running, stores its arguments,
    // waits at the gate if asked to, and then throws or returns the outcome the test chose.
    SubmitRequest submit = [this](const RequestState& state, const RequestInput& input,
                                  const std::stop_token& stop) {
        ++running;
        {
            std::lock_guard lock(mutex);
            states << state;
            inputs << input;
        }
        // The stop token is read only after the gate has opened, so sawStop tells whether the form
        // had asked for the stop while the submission was still held. A submission that isn't held
        // leaves sawStop false.
        if (holdAtGate) {
            gate.wait();
            sawStop = stop.stop_requested();
            // The real submission hands its messages to the window thread and waits: a window
            // thread that waited for this worker would never carry it out.
            runOnThreadOf(&owner, [] {});
        }
        --running;
        // Stands for a submission that ends without an outcome, so the form has to deal with an
        // exception from its worker.
        if (throwBadAlloc) {
            throw std::bad_alloc();
        }
        return outcome;
    };
};

TEST_F(RequestFormsTest, RequestEditKeepsRefusedCharactersOut) {
    CRequestEdit edit;
    // The typed text has four refused characters, the equals sign, backslash, plus and double
    // quote; dropping them leaves the five letters.
    QTest::keyClicks(&edit, S("a=b\\c+d\"e"));
    EXPECT_EQ(edit.text(), S("abcde"));

    // Pasted text passes the same filter. Of the five characters on the clipboard, x and y remain;
    // they go in after ab, which moves the cursor from 2 to 4.
    edit.setCursorPosition(2);
    QGuiApplication::clipboard()->setText(S("=x+\"y\\"));
    edit.paste();
    EXPECT_EQ(edit.text(), S("abxycde"));
    EXPECT_EQ(edit.cursorPosition(), 4);

    // Values the form sets are shown as the authority sent them.
    edit.setText(S("A+B=C"));
    EXPECT_EQ(edit.text(), S("A+B=C"));
}

TEST_F(RequestFormsTest, EditIsYellowWithTheFocusWhiteWithoutAndGreyWhenReadOnly) {
    auto form = std::make_unique<CRegCert>(fakeText, dialogs, submit, &owner);
    // A new registration has editable rows; a pending one would be grey from the start and show
    // neither yellow nor white.
    form->showRegistration(newRegistration(catalogue(), S("VN")), catalogue().provinces);
    form->show();
    // A widget has the keyboard focus only in an active window. Without this wait hasFocus() could
    // be false, and the edit would not be yellow.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto* first = child<QLineEdit>(*form, S("row1"));
    auto* second = child<QLineEdit>(*form, S("row2"));
    first->setFocus();
    ASSERT_TRUE(first->hasFocus());
    EXPECT_EQ(background(first), QColor(255, 255, 0));
    EXPECT_EQ(background(second), QColor(Qt::white));
    // The edit has already been drawn white, so this also checks that the style follows a property
    // that changes while the form is open.
    second->setReadOnly(true);
    EXPECT_EQ(background(second), QColor(200, 200, 200));
}

// The authority prepared the registration: the holder sees it and can change nothing.
TEST_F(RequestFormsTest, PendingStaffRegistrationShowsNineReadOnlyRows) {
    const auto form = showRegistration(issue(kStaffSubject, 20));
    // The fake texts name their numbers, so T239 is the text with number 239. A wrong caption
    // shows up as a wrong number, whatever the language.
    EXPECT_EQ(form->windowTitle(), S("T239"));
    EXPECT_EQ(child<QLabel>(*form, S("title"))->text(), S("T340"));
    EXPECT_EQ(child<QLabel>(*form, S("note"))->text(), S("T341"));

    const QStringList texts = {S("Trần Bình"), S("B1234567"),     S("binh@example.vn"),
                               S("0901234"),   S("Ba Đình"),      S("Kế toán trưởng"),
                               S("Kế toán"),   S("Công ty A, B"), S("0101")};
    // Rows 1, 2, 8 and 9 carry the (*), the other five do not. This list and the one above are in
    // row order and have to stay in step.
    const QStringList labels = {S("T326 (*)"), S("T331 (*)"), S("T195"),
                                S("T221"),     S("T234"),     S("T246"),
                                S("T329"),     S("T328 (*)"), S("T333 (*)")};
    // Object names count rows from 1 and the lists from 0, so row9 is compared with texts[8], the
    // organisation's number 0101.
    for (int row = 1; row <= 9; ++row) {
        SCOPED_TRACE(row);
        auto* edit = child<QLineEdit>(*form, S("row%1").arg(row));
        EXPECT_TRUE(edit->isVisible());
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_EQ(background(edit), QColor(200, 200, 200));
        EXPECT_EQ(edit->text(), texts[row - 1]);
        EXPECT_EQ(child<QLabel>(*form, S("rowLabel%1").arg(row))->text(), labels[row - 1]);
    }
    for (const QString& name : {S("contactPhone"), S("contactEmail")}) {
        auto* edit = child<QLineEdit>(*form, name);
        EXPECT_TRUE(edit->isReadOnly()) << name.toStdString();
        EXPECT_EQ(background(edit), QColor(200, 200, 200)) << name.toStdString();
    }
    EXPECT_EQ(child<QLineEdit>(*form, S("contactPhone"))->text(), S("0912345678"));
    EXPECT_EQ(child<QLineEdit>(*form, S("contactEmail"))->text(), S("contact@example.vn"));

    auto* kind = child<QComboBox>(*form, S("kind"));
    auto* profile = child<QComboBox>(*form, S("profile"));
    auto* province = child<QComboBox>(*form, S("province"));
    EXPECT_EQ(kind->currentText(), S("T282"));
    EXPECT_EQ(profile->currentText(), S("Staff B"));
    // Entry 0 of the profile list is a placeholder and not a profile, and the same holds for the
    // provinces below. Real entries start at 1, which matters wherever a test uses an index.
    EXPECT_EQ(profile->itemText(0), S("T306"));
    EXPECT_EQ(province->currentText(), S("Hà Nội"));
    EXPECT_EQ(province->itemText(0), S("T307"));
    EXPECT_EQ(child<QLabel>(*form, S("provinceLabel"))->text(), S("T235 (*)"));
    auto* backup = child<QCheckBox>(*form, S("backupKey"));
    EXPECT_TRUE(backup->isChecked());
    // The element type is spelled out because the pointers have different types, combo boxes and a
    // check box, and a plain braced list could not deduce a common one.
    for (QWidget* control : std::initializer_list<QWidget*>{kind, profile, province, backup}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    for (const char* name : {"cmnd", "hc", "mst", "mns"}) {
        EXPECT_FALSE(child<QRadioButton>(*form, S("%1").arg(QLatin1String(name)))->isEnabled())
            << name;
    }
    // Both buttons are checked at once, which is possible only if the personal and the
    // organisation identifiers form separate exclusive groups.
    EXPECT_TRUE(child<QRadioButton>(*form, S("hc"))->isChecked());
    EXPECT_TRUE(child<QRadioButton>(*form, S("mns"))->isChecked());
    EXPECT_TRUE(child<QPushButton>(*form, S("sendButton"))->isEnabled());
}

TEST_F(RequestFormsTest, PendingPersonalRegistrationShowsFiveRows) {
    const auto form = showRegistration(issue(kPersonalSubject, 10));
    // The layout for an individual uses rows 1 to 5. Rows 6 to 9 must be hidden and their labels
    // emptied, so that no caption remains beside a missing field.
    for (int row = 1; row <= 9; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(child<QLineEdit>(*form, S("row%1").arg(row))->isVisible(), row <= 5);
        EXPECT_EQ(child<QLabel>(*form, S("rowLabel%1").arg(row))->text().isEmpty(), row > 5);
    }
    EXPECT_EQ(child<QLineEdit>(*form, S("row2"))->text(), S("012345678"));
    EXPECT_EQ(child<QLabel>(*form, S("rowLabel2"))->text(), S("T330 (*)"));
    // An individual has no organisation identifier to choose.
    EXPECT_FALSE(child<QRadioButton>(*form, S("mst"))->isChecked());
    EXPECT_FALSE(child<QRadioButton>(*form, S("mns"))->isChecked());
    // The index counts the placeholder, so 2 is the second province of the catalogue.
    EXPECT_EQ(child<QComboBox>(*form, S("province"))->currentIndex(), 2);
}

// A profile or province the catalogue does not list leaves its list at the placeholder, and
// confirming says so instead of sending.
TEST_F(RequestFormsTest, ConfirmRefusesAPlaceholderProfileOrProvince) {
    // Each case breaks one condition only: the first pairs the staff subject with profile 99, the
    // second pairs profile 10 with a province outside the list. The message text then shows which
    // check refused.
    const struct {
        const char* name;
        QString subject;
        int profileId;
        QString text;
    } cases[] = {
        {"profile in no record", kStaffSubject, 99, S("T308")},
        {"province not in the list", S("CN=A, 0.9.2342.19200300.100.1.1=CMND:1, ST=Huế, C=VN"), 10,
         S("T309")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The messages of both cases add up in one list, so each case counts from what was there
        // before.
        const int before = int(dialogs.messages().size());
        const auto form = showRegistration(issue(c.subject, c.profileId));
        QTest::mouseClick(child<QPushButton>(*form, S("sendButton")), Qt::LeftButton);
        // There is no wait here: the refusal is shown during the click itself, before a worker
        // would start. ASSERT also guards the call of last() on an empty list.
        ASSERT_EQ(dialogs.messages().size(), before + 1);
        const ScriptedDialogs::Message message = dialogs.messages().last();
        EXPECT_EQ(message.text, c.text);
        EXPECT_EQ(message.caption, S("T90"));
        EXPECT_EQ(message.icon, MessageIcon::Error);
        EXPECT_TRUE(form->isVisible());
    }
    // Read after both cases, so neither refusal may have started a submission.
    EXPECT_EQ(submissions(), 0);
}

TEST_F(RequestFormsTest, ConfirmHandsTheFormsValuesToTheSubmission) {
    const auto form = showRegistration(issue(kStaffSubject, 20));
    auto* send = child<QPushButton>(*form, S("sendButton"));
    QTest::mouseClick(send, Qt::LeftButton);
    // The record is made when the submission begins, while the button is enabled again only once
    // the form has taken the outcome. Waiting for both means the form is at rest before its values
    // are read.
    ASSERT_TRUE(waitUntil([&] { return submissions() == 1 && send->isEnabled(); }));
    EXPECT_TRUE(form->isVisible());

    std::lock_guard lock(mutex);
    const RequestState& state = states.first();
    EXPECT_TRUE(state.pendingMode);
    EXPECT_EQ(state.sessionId, S("session-1"));
    EXPECT_EQ(state.requestId, 77);
    EXPECT_EQ(state.keySize, 2048);
    EXPECT_TRUE(state.backupKey);
    // The index is into state.profiles, which has no placeholder: entry 1 of the list on the form
    // is index 0 here.
    EXPECT_EQ(state.profileIndex, 0);
    ASSERT_EQ(state.profiles.size(), 1);
    EXPECT_EQ(state.profiles.first().certificationProfileName, S("Staff B"));

    const RequestInput& input = inputs.first();
    const SubjectFields& s = input.subject;
    // The nine text fields from commonName on follow rows 1 to 9 of the form, so two rows swapped
    // on the way out would show here. The identifier types come from the radio buttons and not
    // from a row.
    EXPECT_EQ(s.kind, ProfileKind::Staff);
    EXPECT_EQ(s.personalIdType, PersonalIdType::Hc);
    EXPECT_EQ(s.organizationIdType, OrganizationIdType::Mns);
    EXPECT_EQ(s.commonName, S("Trần Bình"));
    EXPECT_EQ(s.personalIdNumber, S("B1234567"));
    EXPECT_EQ(s.email, S("binh@example.vn"));
    EXPECT_EQ(s.phone, S("0901234"));
    EXPECT_EQ(s.locality, S("Ba Đình"));
    EXPECT_EQ(s.title, S("Kế toán trưởng"));
    EXPECT_EQ(s.organizationalUnit, S("Kế toán"));
    EXPECT_EQ(s.organization, S("Công ty A, B"));
    EXPECT_EQ(s.organizationIdNumber, S("0101"));
    EXPECT_EQ(s.province, S("Hà Nội"));  // as the list writes it
    EXPECT_EQ(s.country, S("VN"));
    EXPECT_EQ(input.phoneContract, S("0912345678"));
    EXPECT_EQ(input.emailContract, S("contact@example.vn"));
    EXPECT_EQ(input.caName, S("CA-B"));
}

// After the authority answered 1, confirming again only tells the holder to wait.
TEST_F(RequestFormsTest, AfterResponseCodeOneConfirmSendsNothingMore) {
    // The form remembers the code of its last submission, so it has to be set before the first
    // click.
    outcome.lastResponseCode = 1;
    const auto form = showRegistration(issue(kStaffSubject, 20));
    auto* send = child<QPushButton>(*form, S("sendButton"));
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return submissions() == 1 && send->isEnabled(); }));
    // The second click is answered without a worker, so the message can be checked at once.
    // Exactly one message also shows that the first submission, though answered with 1, had the
    // form say nothing itself.
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages().first().text, S("T271"));
    EXPECT_EQ(dialogs.messages().first().icon, MessageIcon::Information);
    EXPECT_EQ(submissions(), 1);
}

TEST_F(RequestFormsTest, SubmissionThatBreaksOffIsToldAndTheFormStays) {
    throwBadAlloc = true;
    const auto form = showRegistration(issue(kStaffSubject, 20));
    auto* send = child<QPushButton>(*form, S("sendButton"));
    QTest::mouseClick(send, Qt::LeftButton);
    // The exception is thrown on the worker and told on the window thread, so the message arrives
    // some time after the click.
    ASSERT_TRUE(waitUntil([&] { return !dialogs.messages().isEmpty(); }));
    EXPECT_EQ(dialogs.messages().first().text, S("T59"));
    EXPECT_EQ(dialogs.messages().first().icon, MessageIcon::Error);
    // The wait has to be closed on this path too, and the button enabled again; otherwise the
    // holder could not try once more.
    EXPECT_EQ(dialogs.waitClosed(), 1);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(form->isVisible());
}

TEST_F(RequestFormsTest, SubmissionThatGoesThroughEndsTheFormWithItsInstalledCertificate) {
    // With this outcome the form ends by itself. The action below only clicks send and never
    // rejects, so run returns only because the submission went through.
    outcome = {true, true, 0};
    const FormResult result = run(registrationRequest(issue(kStaffSubject, 20)), [](QDialog& form) {
        QTest::mouseClick(child<QPushButton>(form, S("sendButton")), Qt::LeftButton);
    });
    EXPECT_TRUE(result.accepted);
    EXPECT_TRUE(result.output.value(FormData::certificateInstalled).toBool());
    EXPECT_EQ(submissions(), 1);
}

// The order matters: cancelWayName uses each value as an index into its list of names.
enum class CancelWay { TokenRemoved, CancelButton, EscapeKey };

// RequestFormsTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RegistrationCancel : public RequestFormsTest,
                           public ::testing::WithParamInterface<CancelWay> {};

// The form never waits for its submission on the window thread: it asks it to stop and ends,
// cancelled, once it has ended, however it was cancelled.
TEST_P(RegistrationCancel, EndsOnlyWhenTheRunningSubmissionHasEnded) {
    holdAtGate = true;
    // The submission reports success although the form is cancelled. The result must still be
    // refused, which shows that the cancel outranks an outcome that arrives after it.
    outcome = {true, true, 0};
    bool openWhileSubmitting = false;
    const FormResult result =
        run(registrationRequest(issue(kStaffSubject, 20)), [&](QDialog& form) {
            auto* send = child<QPushButton>(form, S("sendButton"));
            QTest::mouseClick(send, Qt::LeftButton);
            // Cancelling before the worker has started would test something else. If it never
            // starts, the form is rejected so that run can return and the failure is reported.
            if (!waitUntil([&] { return running == 1; })) {
                ADD_FAILURE() << "the submission did not start";
                form.reject();
                return;
            }
            EXPECT_FALSE(send->isEnabled());
            // The three ways enter at different points: through the registry, through the form's
            // button and through the dialog's key handling. All must lead to the same stop
            // request.
            switch (GetParam()) {
                case CancelWay::TokenRemoved:
                    EXPECT_TRUE(registry.cancelOpenForm());
                    break;
                case CancelWay::CancelButton:
                    QTest::mouseClick(child<QPushButton>(form, S("cancelButton")), Qt::LeftButton);
                    break;
                case CancelWay::EscapeKey:
                    QTest::keyClick(&form, Qt::Key_Escape);
                    break;
            }
            // Had the cancel ended the form's loop, this would not run while the form is open.
            QTimer::singleShot(0, &form, [&] {
                // The form is looked up before the gate opens. In the other order the submission
                // could end first, and an already closed form would prove nothing.
                openWhileSubmitting = registry.openForm(FormKind::Registration) != nullptr;
                gate.open();
            });
        });
    EXPECT_TRUE(openWhileSubmitting);
    EXPECT_FALSE(result.accepted);
    // The gate opened only after the cancel, so a stop seen there was requested while the
    // submission was still running.
    EXPECT_TRUE(sawStop);
    // Checked without waiting: when run returns, the worker must already be done.
    EXPECT_EQ(running, 0);
    EXPECT_EQ(submissions(), 1);
}

std::string cancelWayName(const ::testing::TestParamInfo<CancelWay>& info) {
    // The names follow the order of CancelWay. They hold only letters, since GoogleTest accepts no
    // spaces or punctuation but the underscore in parameter names.
    constexpr const char* kNames[] = {"TokenRemoved", "CancelButton", "EscapeKey"};
    return kNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, RegistrationCancel,
                         ::testing::Values(CancelWay::TokenRemoved, CancelWay::CancelButton,
                                           CancelWay::EscapeKey),
                         cancelWayName);

// The compensation prompt: the authority's notice, a PIN and OK. Escape never ends it; OK hands
// the work item's values and the PIN to the submission and waits for it with OK disabled.
TEST_F(RequestFormsTest, CompensationPromptIgnoresEscapeAndWaitsForItsSubmission) {
    holdAtGate = true;
    outcome = {true, false, 0};
    // Each value set here is looked for in the recorded state or input at the end. No backup
    // option is set, and backupKey is expected to be false there.
    TokenWs::CertificateRequest item;
    item.type = S("COMPENSATION");
    item.requestId = 88;
    item.sessionId = S("session-88");
    item.certificationProfileId = 21;
    item.keysize = 2048;
    item.generateNewKeyPair = false;
    item.deleteOldCertficate = true;
    item.oldSerialNumber = S("0A1B");
    const FormRequest request{FormKind::AutomaticRenewal,
                              {{FormData::workItem, QVariant::fromValue(item)},
                               {FormData::requestKind, 13},
                               {FormData::notice, S("Holder: R&&D Ltd\nSerial: 0A1B")}}};
    const FormResult result = run(request, [&](QDialog& form) {
        EXPECT_EQ(form.windowTitle(), S("T90"));
        // The notice arrives with its ampersand doubled, R&&D, and the label must hold the single
        // one, R&D.
        EXPECT_EQ(child<QLabel>(form, S("notice"))->text(), S("Holder: R&D Ltd\nSerial: 0A1B"));
        EXPECT_EQ(child<QLabel>(form, S("pinLabel"))->text(), S("T35"));
        // Looked up directly and not with child(), which would report the missing button as a
        // failure. Here its absence is what is expected.
        EXPECT_EQ(form.findChild<QPushButton*>(S("cancelButton")), nullptr);
        auto* pin = child<QLineEdit>(form, S("pin"));
        auto* ok = child<QPushButton>(form, S("sendButton"));
        EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
        EXPECT_EQ(ok->text(), S("T150"));

        // Escape is tried twice, before the submission and while it is held, because a dialog
        // closes on that key by default in either state.
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_TRUE(form.isVisible());
        QTest::keyClicks(pin, S("1234"));
        QTest::mouseClick(ok, Qt::LeftButton);
        if (!waitUntil([&] { return running == 1; })) {
            ADD_FAILURE() << "the submission did not start";
            return;
        }
        EXPECT_FALSE(ok->isEnabled());
        // The PIN leaves the field as soon as the submission begins, yet input.pin holds 1234 at
        // the end. The form must therefore take the PIN before it clears the edit.
        EXPECT_TRUE(pin->text().isEmpty());
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_TRUE(form.isVisible());
        // Opened last, so that the checks above see the form while the submission is still held.
        // The outcome then ends the form as accepted.
        gate.open();
    });
    EXPECT_TRUE(result.accepted);
    ASSERT_EQ(submissions(), 1);
    // Taken after the call of submissions(), which locks the same mutex; calling it with the lock
    // held would block the test for good.
    std::lock_guard lock(mutex);
    const RequestState& state = states.first();
    EXPECT_EQ(state.form, RequestForm::Compensation);
    EXPECT_TRUE(state.pendingMode);
    EXPECT_EQ(state.requestId, 88);
    EXPECT_EQ(state.sessionId, S("session-88"));
    EXPECT_EQ(state.certificationProfileId, 21);
    EXPECT_EQ(state.keySize, 2048);
    EXPECT_FALSE(state.generateNewKeyPair);
    EXPECT_TRUE(state.deleteOldCertificate);
    EXPECT_FALSE(state.backupKey);
    const RequestInput& input = inputs.first();
    EXPECT_EQ(input.oldSerialNumber, S("0A1B"));
    // The PIN is optional in the input, so its presence is asserted before it is read.
    ASSERT_TRUE(input.pin);
    EXPECT_EQ(input.pin->view(), QByteArrayView("1234"));
}

TEST_F(RequestFormsTest, RequestTypeShowsOneMethodAndTheCodeField) {
    const FormResult result = run({FormKind::RequestType, {}}, [](QDialog& form) {
        EXPECT_EQ(form.windowTitle(), S("T311"));
        auto* method = child<QComboBox>(form, S("method"));
        EXPECT_EQ(method->count(), 1);
        EXPECT_EQ(method->currentText(), S("T313"));
        EXPECT_FALSE(child<QComboBox>(form, S("secondList"))->isVisible());
        for (const char* name : {"methodLabel", "codeLabel"}) {
            // A QFont gives back the family it was asked for, even where the system draws with
            // another, so this holds on a machine without Arial.
            const QFont font = child<QLabel>(form, QLatin1String(name))->font();
            EXPECT_EQ(font.family(), S("Arial")) << name;
            EXPECT_EQ(font.pointSize(), 14) << name;
            EXPECT_FALSE(font.bold()) << name;
        }
        EXPECT_EQ(child<QLabel>(form, S("codeLabel"))->text(), S("T314"));
        EXPECT_EQ(child<QPushButton>(form, S("okButton"))->text(), S("T150"));
        EXPECT_EQ(child<QPushButton>(form, S("cancelButton"))->text(), S("T151"));
        // Nothing else would end this dialog, and run would not return.
        form.reject();
    });
    EXPECT_FALSE(result.accepted);
}

// A refused code leaves the dialog open with what was typed; a good one ends it with the code;
// the next opening starts empty.
TEST_F(RequestFormsTest, RequestTypeTakesOnlyAGoodCode) {
    QStringList refusals;
    const FormResult result = run({FormKind::RequestType, {}}, [&](QDialog& form) {
        auto* code = child<QLineEdit>(form, S("code"));
        auto* ok = child<QPushButton>(form, S("okButton"));
        // The first click finds the field empty and gives T315, the second finds 12a4 and gives
        // T316. Each text shows which rule refused the code.
        QTest::mouseClick(ok, Qt::LeftButton);
        QTest::keyClicks(code, S("12a4"));
        QTest::mouseClick(ok, Qt::LeftButton);
        for (const ScriptedDialogs::Message& message : dialogs.messages()) {
            EXPECT_EQ(message.caption, S("T90"));
            EXPECT_EQ(message.icon, MessageIcon::Error);
            refusals << message.text;
        }
        EXPECT_TRUE(form.isVisible());
        // The spaces around the code must not count: the dialog accepts it and returns 123456.
        // setText also replaces the refused 12a4, and Return confirms in place of the OK button.
        code->setText(S(" 123456 "));
        QTest::keyClick(code, Qt::Key_Return);
    });
    EXPECT_EQ(refusals, (QStringList{S("T315"), S("T316")}));
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.output.value(FormData::authenticationCode).toString(), S("123456"));

    // Opens the dialog a second time through the same registry, where the code just accepted must
    // not appear again. The window is activated first because the focus check needs an active
    // window.
    run({FormKind::RequestType, {}}, [](QDialog& form) {
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        auto* code = child<QLineEdit>(form, S("code"));
        EXPECT_TRUE(code->text().isEmpty());
        EXPECT_TRUE(code->hasFocus());
        form.reject();
    });
}

// A renewal or change of information of the token's certificates (personal, then staff): new, or
// pending for the staff one with the authority's key options.
template <typename Dialog = Renew>
std::unique_ptr<Dialog> showReplacement(QWidget& owner, Dialogs& dialogs,
                                        const SubmitRequest& submit, const RequestState& state) {
    using namespace CertificateFixture;
    auto form = std::make_unique<Dialog>(fakeText, dialogs, submit, &owner);
    // The list order is fixed for the tests below: index 0 is the personal certificate 0A and
    // index 1 the staff certificate 7BCD. The serial passed in picks the staff one as the initial
    // choice.
    form->showReplacement(state, catalogue(), S("7BCD"),
                          {CertificateChoices::describe(certificate(kPersonal, "0A")),
                           CertificateChoices::describe(certificate(kStaff, "7BCD"))});
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
}

TEST_F(RequestFormsTest, RenewalOfATokenWithoutCertificatesIsRefused) {
    // The test has no token: the form lists nothing.
    const FormResult result =
        run({FormKind::Renewal, {{FormData::catalogue, QVariant::fromValue(catalogue())}}},
            [](QDialog& form) {
                EXPECT_EQ(form.windowTitle(), S("T190"));
                // Unlike the profile and province lists, the certificate list has no placeholder,
                // so a token without certificates leaves it truly empty.
                EXPECT_EQ(child<QComboBox>(form, S("certificate"))->count(), 0);
                QTest::mouseClick(child<QPushButton>(form, S("sendButton")), Qt::LeftButton);
                // The refusal leaves the form open, so the test has to end it.
                form.reject();
            });
    EXPECT_FALSE(result.accepted);
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages().first().text, S("T201"));
    EXPECT_EQ(dialogs.messages().first().icon, MessageIcon::Error);
    EXPECT_EQ(submissions(), 0);
}

TEST_F(RequestFormsTest, NewRenewalSendsTheChosenCertificateAndProfile) {
    const auto form = showReplacement(owner, dialogs, submit, newReplacement(RequestForm::Renewal));
    auto* list = child<QComboBox>(*form, S("certificate"));
    EXPECT_EQ(list->currentIndex(), 1);  // the serial given, whatever its case
    // Moves away from the initial staff certificate, so the rows, the profiles and everything sent
    // must follow the new choice. Row 7 is hidden because a personal certificate fills fewer rows.
    list->setCurrentIndex(0);
    EXPECT_EQ(child<QLabel>(*form, S("rowLabel1"))->text(), S("T326"));
    EXPECT_EQ(child<QLineEdit>(*form, S("row2"))->text(), S("012345678"));
    EXPECT_FALSE(child<QLineEdit>(*form, S("row7"))->isVisible());

    // Ticking the new key pair shows the backup option; clearing it hides it again.
    auto* newKeyPair = child<QCheckBox>(*form, S("newKeyPair"));
    auto* backup = child<QCheckBox>(*form, S("backupKey"));
    EXPECT_FALSE(backup->isVisible());
    newKeyPair->click();
    EXPECT_TRUE(backup->isVisible());
    newKeyPair->click();
    EXPECT_FALSE(backup->isVisible());

    auto* send = child<QPushButton>(*form, S("sendButton"));
    // No profile has been chosen yet, so the first click must be refused with T308 and leave the
    // form ready for a second try.
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages().first().text, S("T308"));
    auto* profile = child<QComboBox>(*form, S("profile"));
    EXPECT_EQ(profile->count(), 3);  // the default authority's personal profiles
    // The placeholder is entry 0, so entry 2 of the three is the second profile. It arrives as
    // profileIndex 1, the profile with the identifier 11.
    profile->setCurrentIndex(2);
    // The box is ticked when the form is sent, yet generateNewKeyPair and backupKey must both be
    // false below. Only a pending request carries these options.
    newKeyPair->click();  // the holder's ticks do not reach a new request
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return submissions() == 1 && send->isEnabled(); }));

    std::lock_guard lock(mutex);
    const RequestState& state = states.first();
    EXPECT_EQ(state.form, RequestForm::Renewal);
    EXPECT_FALSE(state.pendingMode);
    EXPECT_FALSE(state.generateNewKeyPair);
    EXPECT_FALSE(state.backupKey);
    ASSERT_EQ(state.profileIndex, 1);
    EXPECT_EQ(state.profiles[1].certificationProfileId, 11);
    const RequestInput& input = inputs.first();
    EXPECT_EQ(input.subject.kind, ProfileKind::Personal);
    // The certificate was listed with serial 0A; the request carries it in lower case.
    EXPECT_EQ(input.oldSerialNumber, S("0a"));
    // The subject travels twice, as the certificate holds it and as a readable name, which the
    // next check compares in full, order of the parts included.
    EXPECT_EQ(input.certificateSubject, CertificateFixture::kPersonal);
    EXPECT_EQ(input.certificateSubjectDn,
              S("CN=Lê An, 0.9.2342.19200300.100.1.1=CMND:012345678, E=an@example.vn, "
                "telephoneNumber=0911, ST=Hồ Chí Minh, C=VN"));
    EXPECT_EQ(input.certificateContainer, QByteArray("container-1"));
}

TEST_F(RequestFormsTest, PendingRenewalShowsTheAuthoritysProfileAndKeyOptions) {
    // The work item supplies the request number 77 and profile 20. The lines below make it a
    // renewal with the authority's own key options.
    TokenWs::CertificateRequest item = issue(QString(), 20);
    item.type = S("RENEWAL");
    item.generateNewKeyPair = true;
    item.deleteOldCertficate = true;
    const auto form =
        showReplacement(owner, dialogs, submit, openReplacement(RequestForm::Renewal, item));
    auto* profile = child<QComboBox>(*form, S("profile"));
    EXPECT_EQ(profile->currentText(), S("Staff B"));
    EXPECT_FALSE(profile->isEnabled());
    // Nobody clicks here: the tick comes from the work item, and it must bring up the backup
    // option just as a click does in a new renewal.
    EXPECT_TRUE(child<QCheckBox>(*form, S("newKeyPair"))->isChecked());
    EXPECT_TRUE(child<QCheckBox>(*form, S("backupKey"))->isVisible());
    // A renewal shows T333 in row 10, whereas the registration form has it in row 9, so the row
    // numbers of the two forms can't be exchanged.
    EXPECT_EQ(child<QLabel>(*form, S("rowLabel10"))->text(), S("T333"));
    auto* send = child<QPushButton>(*form, S("sendButton"));
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return submissions() == 1 && send->isEnabled(); }));

    std::lock_guard lock(mutex);
    const RequestState& state = states.first();
    EXPECT_TRUE(state.pendingMode);
    // In pending mode the key options do reach the request, in contrast to the new renewal above.
    EXPECT_TRUE(state.generateNewKeyPair);
    EXPECT_TRUE(state.backupKey);
    EXPECT_TRUE(state.deleteOldCertificate);
    EXPECT_EQ(state.requestId, 77);
    EXPECT_EQ(inputs.first().oldSerialNumber, S("7bcd"));
    // Here the identifier is written with the OID. prefix; the name expected for the new renewal
    // above has none.
    EXPECT_TRUE(inputs.first().certificateSubjectDn.contains(S("OID.0.9.2342.19200300.100.1.1")));
}

TEST_F(RequestFormsTest, ReIssueCarriesTheEscrowedKeyAndNeedsNoProfileOfTheCatalogue) {
    // A registration with profile 99 is refused with T308, as
    // ConfirmRefusesAPlaceholderProfileOrProvince shows; a re-issue has to pass with it.
    TokenWs::CertificateRequest item = issue(kStaffSubject, 99);  // profile in no record
    item.type = S("REISSUE");
    item.generateNewKeyPair = false;
    // The three key fields must reach the state just as the authority sent them; the form doesn't
    // open or change them.
    item.pkcs8PrivateKey = S("sealed-key");
    item.encryptionId = 1;
    item.encryptionKey = S("sealed-key-text");
    FormRequest request = registrationRequest(item);
    request.kind = FormKind::ReIssue;
    run(request, [](QDialog& form) {
        EXPECT_EQ(form.windowTitle(), S("T252"));
        EXPECT_EQ(child<QLabel>(form, S("profileLabel"))->text(), S("T253"));
        auto* newKeyPair = child<QCheckBox>(form, S("newKeyPair"));
        EXPECT_FALSE(newKeyPair->isChecked());
        EXPECT_FALSE(newKeyPair->isEnabled());
        // Unlike a registration, a re-issue needs no profile of the catalogue.
        QTest::mouseClick(child<QPushButton>(form, S("sendButton")), Qt::LeftButton);
        // The default outcome would leave the form open, so the test ends it. The submission may
        // still be on its way, which is why the records are awaited after run has returned.
        form.reject();
    });
    ASSERT_TRUE(waitUntil([&] { return submissions() == 1; }));
    // Neither a refusal over the unlisted profile nor any other message may have appeared.
    EXPECT_TRUE(dialogs.messages().isEmpty());
    std::lock_guard lock(mutex);
    const RequestState& state = states.first();
    EXPECT_EQ(state.form, RequestForm::ReIssue);
    EXPECT_FALSE(state.generateNewKeyPair);
    EXPECT_EQ(state.escrowedKey, S("sealed-key"));
    EXPECT_EQ(state.encryptionId, 1);
    EXPECT_EQ(state.encryptionKey, S("sealed-key-text"));
}

}  // namespace

TEST_F(RequestFormsTest, ChangeOfInformationEditsTheChosenCertificatesRows) {
    // The dialog type is named here because the helper builds a Renew by default. The form starts
    // on the staff certificate, index 1.
    const auto form = showReplacement<CReqChangeInfo>(
        owner, dialogs, submit, newReplacement(RequestForm::ChangeInformation));
    EXPECT_EQ(form->windowTitle(), S("T244"));
    EXPECT_FALSE(child<QCheckBox>(*form, S("newKeyPair"))->isChecked());
    EXPECT_FALSE(child<QCheckBox>(*form, S("backupKey"))->isEnabled());

    // The staff certificate: nine rows; without a new key pair its identifiers stay as issued.
    EXPECT_EQ(child<QLabel>(*form, S("rowLabel2"))->text(), S("T331 (*)"));
    EXPECT_EQ(child<QLineEdit>(*form, S("row9"))->text(), S("0101"));
    for (int row = 1; row <= 9; ++row) {
        auto* edit = child<QLineEdit>(*form, S("row%1").arg(row));
        EXPECT_TRUE(edit->isVisible()) << row;
        // Row 2 holds the personal number and row 9 the organisation's. For the staff certificate
        // both are locked while the new key pair is not ticked; the seven other rows can be
        // edited.
        EXPECT_EQ(edit->isReadOnly(), row == 2 || row == 9) << row;
    }
    EXPECT_EQ(background(child<QLineEdit>(*form, S("row9"))), QColor(200, 200, 200));
    for (const char* name : {"cmnd", "hc", "mst", "mns"}) {
        EXPECT_FALSE(child<QRadioButton>(*form, QLatin1String(name))->isEnabled()) << name;
    }
    EXPECT_EQ(child<QComboBox>(*form, S("province"))->currentIndex(), 1);

    // Another certificate replaces every row, in its kind's layout; a personal one keeps its
    // number open.
    child<QComboBox>(*form, S("certificate"))->setCurrentIndex(0);
    EXPECT_EQ(child<QLabel>(*form, S("rowLabel2"))->text(), S("T330 (*)"));
    // The new key pair is still not ticked, so it is the kind of certificate alone that opens row
    // 2 here.
    EXPECT_FALSE(child<QLineEdit>(*form, S("row2"))->isReadOnly());
    EXPECT_FALSE(child<QLineEdit>(*form, S("row6"))->isVisible());
    EXPECT_TRUE(child<QRadioButton>(*form, S("cmnd"))->isChecked());
    EXPECT_TRUE(child<QRadioButton>(*form, S("hc"))->isEnabled());
    EXPECT_EQ(child<QComboBox>(*form, S("province"))->currentIndex(), 2);

    // Edited only after the certificate was changed, since that change replaces every row and
    // would have wiped the new address.
    child<QLineEdit>(*form, S("row3"))->setText(S("an.le@example.vn"));
    // Choosing the other document changes the label from T330 to T331 and the type that is sent,
    // while the number typed in row 2 stays at 012345678.
    child<QRadioButton>(*form, S("hc"))->click();
    EXPECT_EQ(child<QLabel>(*form, S("rowLabel2"))->text(), S("T331 (*)"));
    auto* send = child<QPushButton>(*form, S("sendButton"));
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return submissions() == 1 && send->isEnabled(); }));

    std::lock_guard lock(mutex);
    EXPECT_EQ(states.first().form, RequestForm::ChangeInformation);
    EXPECT_FALSE(states.first().pendingMode);
    const RequestInput& input = inputs.first();
    EXPECT_EQ(input.subject.kind, ProfileKind::Personal);
    EXPECT_EQ(input.subject.personalIdType, PersonalIdType::Hc);
    EXPECT_EQ(input.subject.personalIdNumber, S("012345678"));
    EXPECT_EQ(input.subject.email, S("an.le@example.vn"));
    // The spaces belong to the expected value: the province goes out exactly as the list writes
    // it, not trimmed and not as the certificate has it.
    EXPECT_EQ(input.subject.province, S(" Hồ Chí Minh "));
    EXPECT_EQ(input.subject.country, S("VN"));
    EXPECT_EQ(input.oldSerialNumber, S("0a"));
    EXPECT_EQ(input.certificateContainer, QByteArray("container-1"));
    EXPECT_EQ(input.caName, S("CA-A"));
}

TEST_F(RequestFormsTest, PendingChangeOfInformationShowsTheAuthoritysSubject) {
    // The authority approved a staff subject with a new e-mail and a new key pair.
    QString approved = kStaffSubject;
    // Only the e-mail is changed, so row 3 shows whether the rows come from the authority's
    // subject: binh.tran is expected there.
    approved.replace(S("binh@example.vn"), S("binh.tran@example.vn"));
    TokenWs::CertificateRequest item = issue(approved, 20);
    item.type = S("CHANGE_INFO");
    // This is what unlocks row 9 and the organisation's radio buttons below. In the test above,
    // the same staff certificate without a new key pair keeps them locked.
    item.generateNewKeyPair = true;
    const auto form = showReplacement<CReqChangeInfo>(
        owner, dialogs, submit, openReplacement(RequestForm::ChangeInformation, item));
    EXPECT_EQ(child<QComboBox>(*form, S("certificate"))->currentIndex(), 1);
    EXPECT_TRUE(child<QCheckBox>(*form, S("newKeyPair"))->isChecked());
    EXPECT_EQ(child<QLineEdit>(*form, S("row3"))->text(), S("binh.tran@example.vn"));
    // With a new key pair the identifiers may change too.
    EXPECT_FALSE(child<QLineEdit>(*form, S("row9"))->isReadOnly());
    EXPECT_TRUE(child<QRadioButton>(*form, S("mns"))->isChecked());
    EXPECT_TRUE(child<QRadioButton>(*form, S("mst"))->isEnabled());

    auto* send = child<QPushButton>(*form, S("sendButton"));
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return submissions() == 1 && send->isEnabled(); }));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(states.first().pendingMode);
    EXPECT_EQ(states.first().requestId, 77);
    EXPECT_EQ(inputs.first().subject.kind, ProfileKind::Staff);
    EXPECT_EQ(inputs.first().subject.email, S("binh.tran@example.vn"));
    EXPECT_EQ(inputs.first().subject.organization, S("Công ty A, B"));
    // The request takes its subject from the authority but still names the certificate on the
    // token that it replaces, by its serial in lower case.
    EXPECT_EQ(inputs.first().oldSerialNumber, S("7bcd"));
}
