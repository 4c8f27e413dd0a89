/*
 * Drives the main window on a simulated token, while scripted dialogs answer for the holder and
 * record the forms and messages asked for. A test creates the token, opens the window and waits
 * until the window has noticed the token, since insertions and removals arrive asynchronously. It
 * then selects tree items, which show pages or start requests, and reads the outcome from the
 * window's snapshot and the recorded dialogs. A derived fixture adds a reference service process
 * for insertions that synchronise. The last tests take the home page and the about box on their
 * own.
 */
#include "app/CAbout.h"
#include "app/CAboutDlg.h"
#include "app/CDirTreeCtrl.h"
#include "app/CTokenManagerDlg.h"
#include "crypto/Sealing.h"
#include "pages/CTicker.h"
#include "pin/CPassword.h"
#include "pin/PinForms.h"
#include "report/DiagnosticsReport.h"
#include "settings/RemoteConfiguration.h"
#include "sync/Synchronisation.h"
#include "tests/app/FakeTexts.h"
#include "tests/config/DownloadArea.h"
#include "tests/pages/QtApplication.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/WaitUntil.h"
#include "tests/testbed/TestbedTools.h"
#include "tests/token/SimulatedToken.h"
#include "tests/ui/OpenedUrls.h"
#include "tests/ui/QuietWindowOptions.h"
#include "ui/CBitmapPicture.h"
#include "ui/FormData.h"
#include "ui/FormRegistry.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// Also the key under which the reference service finds this token's state, and the serial number
// looked for in the diagnostics report.
const QString kSerial = QStringLiteral("WIN00001");
const QString kPin = QStringLiteral("12345678");

class MainWindowTest : public WithQtApplication, public ::testing::Test {
protected:
    // With inserted set, this must come before the window opens if the token is to count as
    // present at start. Otherwise the token merely exists until a test inserts it.
    void createToken(bool inserted) {
        token.create(kSerial, kPin, QStringLiteral("87654321"), 3);
        if (inserted) {
            token.insert(kSerial);
        }
    }

    // A window on the simulated token whose insertions download nothing. Its forms are plain
    // dialogs, apart from the real PIN prompt, unless the scripted dialogs answer for them.
    void openWindow(bool scriptedDialogs = true) {
        window = std::make_unique<CTokenManagerDlg>(testOptions(scriptedDialogs));
        // Tokens inserted from here on are insertions, not tokens present at start.
        ASSERT_TRUE(waitUntil([&] { return window->tokenWatchStarted(); }));
    }

    // Kept apart from openWindow so that a test can replace insertionSteps before it makes the
    // window. The callbacks read the fixture when they are called: reachable may change at any
    // time, but builtForms must be set before the window registers its forms.
    WindowOptions testOptions(bool scriptedDialogs = true) {
        WindowOptions options = quietWindowOptions(scriptedDialogs ? &dialogs : nullptr);
        options.downloadAreaReachable = [this](std::stop_token) { return reachable.load(); };
        options.registerForms = [this](FormRegistry& registry, const WindowServices& services) {
            registerPinForms(registry, services.texts);
            for (FormKind kind : builtForms) {
                registry.add(kind,
                             [](QWidget* owner) { return std::make_unique<PlainForm>(owner); });
            }
        };
        return options;
    }

    // Selects the item and waits for what it started (PIN gate, form) to end.
    void enter(const QString& caption) {
        // Returns with the request finished, so the recorded forms and messages can be compared
        // straight away.
        select(caption);
        ASSERT_TRUE(waitUntil([&] { return !window->requestItemRunning(); }));
    }

    // Looks at the tree rather than at the state, so it returns when the window has already acted
    // on the change.
    bool waitForToken(bool present) {
        return waitUntil([&] { return window->navigationTree()->isEnabled() == present; });
    }

    // Makes the window hold a token with certificates, so every request item is in the tree.
    void offerEveryItem() {
        // Sets the flag instead of putting certificates on the simulated token. While tokenEmpty
        // is true the tree offers T239 alone, so a test that inserts the token again has to call
        // this again.
        window->update([](WindowStateData& state) { state.tokenEmpty = false; });
        window->buildNavigationTree();
    }

    // Walks the whole tree from top to bottom, collapsed branches included, and gives the first
    // item with the caption, or null when there is none.
    QTreeWidgetItem* item(const QString& caption) const {
        for (QTreeWidgetItemIterator it(window->navigationTree()); *it; ++it) {
            if ((*it)->text(0) == caption) {
                return *it;
            }
        }
        return nullptr;
    }

    // Works through the current item, not a click. Selecting the item that is already current
    // changes nothing in Qt and so starts nothing; a test that wants it opened again must click
    // it.
    void select(const QString& caption) {
        QTreeWidgetItem* target = item(caption);
        ASSERT_NE(target, nullptr) << caption.toStdString();
        window->navigationTree()->setCurrentItem(target);
    }

    // Needs a current item in the tree.
    QString current() const { return window->navigationTree()->currentItem()->text(0); }

    // Takes the index of a top-level item and lists its direct children in order. Index 1 is the
    // root that holds the request items.
    QStringList children(int root) const {
        QStringList captions;
        QTreeWidgetItem* parent = window->navigationTree()->topLevelItem(root);
        for (int i = 0; i < parent->childCount(); ++i) {
            captions << parent->child(i)->text(0);
        }
        return captions;
    }

    // The kinds of all forms asked for since the test began, in order. The list is not emptied
    // between steps, so expected lists and counts include what earlier steps opened.
    QList<FormKind> formKinds() const {
        QList<FormKind> kinds;
        for (const FormRequest& request : dialogs.forms()) {
            kinds << request.kind;
        }
        return kinds;
    }

    // Accumulates over the test in the same way as formKinds.
    QStringList messageTexts() const {
        QStringList texts;
        for (const auto& message : dialogs.messages()) {
            texts << message.text;
        }
        return texts;
    }

    // Accepts the PIN prompt with the given PIN and leaves any other form unaccepted, so a request
    // form is recorded and ends at once. Calling it again changes the answer for later prompts.
    void answerPrompt(const QString& pin) {
        dialogs.setFormHandler([pin](const FormRequest& request) {
            FormResult result;
            result.accepted = request.kind == FormKind::PinPrompt;
            result.secret = Secret(pin.toUtf8());
            return result;
        });
    }

    // A form that is only a dialog: enough for the window to have the kind.
    class PlainForm : public Form {
    public:
        explicit PlainForm(QWidget* owner) : dialog_(owner) {}
        QDialog& dialog() override { return dialog_; }

    private:
        QDialog dialog_;
    };

    QList<FormKind> builtForms{FormKind::Renewal,
                               FormKind::RequestType,
                               FormKind::ChangeInformation,
                               FormKind::CertificationDocument,
                               FormKind::CustomerInformation,
                               FormKind::RequestUnlock};
    SimulatedToken token;
    ScriptedDialogs dialogs;
    // Atomic because the window asks for it from a thread of its own while the test changes it.
    std::atomic<bool> reachable{true};
    // Declared after the members its options refer to, so it is destroyed before them: the window
    // holds a pointer to dialogs and callbacks that read reachable and builtForms.
    std::unique_ptr<CTokenManagerDlg> window;
};

TEST_F(MainWindowTest, TreeFollowsTheTokenAndTheServiceState) {
    createToken(false);
    openWindow();
    EXPECT_FALSE(window->navigationTree()->isEnabled());
    EXPECT_EQ(current(), QStringLiteral("T5"));
    // The window itself is not shown here, so isVisible would be false for any page. isVisibleTo
    // tells whether the page would appear if the window did.
    EXPECT_TRUE(window->page(Page::Home)->isVisibleTo(window.get()));

    token.insert(kSerial);
    ASSERT_TRUE(waitForToken(true));
    EXPECT_EQ(window->snapshot().serialNumber, kSerial);

    struct Case {
        bool serviceFeatures;
        bool tokenEmpty;
        QStringList children;
    };
    // serviceFeatures decides whether the root has children at all, and tokenEmpty then how many.
    // With both true there is T239 alone; with a token that is not empty there are five, in this
    // order; without service features there are none, whatever tokenEmpty says.
    const Case cases[] = {
        {true, true, {QStringLiteral("T239")}},
        {true,
         false,
         {QStringLiteral("T239"), QStringLiteral("T40"), QStringLiteral("T244"),
          QStringLiteral("T46"), QStringLiteral("T45")}},
        {false, false, {}},
        {false, true, {}},
    };
    for (const Case& c : cases) {
        window->update([&](WindowStateData& state) {
            state.serviceFeatures = c.serviceFeatures;
            state.tokenEmpty = c.tokenEmpty;
        });
        window->buildNavigationTree();
        EXPECT_EQ(children(1), c.children);
        // The four roots stay even when the second has no children, and rebuilding the tree does
        // not move the selection away from T5.
        EXPECT_EQ(window->navigationTree()->topLevelItemCount(), 4);
        EXPECT_EQ(current(), QStringLiteral("T5"));
        EXPECT_FALSE(window->navigationTree()->topLevelItem(1)->icon(0).isNull());
    }

    token.remove(kSerial);
    ASSERT_TRUE(waitForToken(false));
    EXPECT_FALSE(window->snapshot().tokenPresent);
}

TEST_F(MainWindowTest, SelectionWithoutTokenReturnsToTheTokenItem) {
    openWindow();
    // The tree is disabled without a token, so the holder could not click here, but setting the
    // current item from code still works. The window has to undo such a selection itself.
    select(QStringLiteral("T260"));
    EXPECT_EQ(current(), QStringLiteral("T5"));
    EXPECT_TRUE(window->page(Page::Home)->isVisibleTo(window.get()));
    EXPECT_FALSE(window->page(Page::TokenInformation)->isVisibleTo(window.get()));
    EXPECT_TRUE(dialogs.forms().isEmpty());
}

TEST_F(MainWindowTest, PagesFollowTheSelection) {
    createToken(true);
    openWindow();
    ASSERT_TRUE(waitForToken(true));
    select(QStringLiteral("T1"));  // the root selects its first child
    EXPECT_EQ(current(), QStringLiteral("T260"));
    EXPECT_TRUE(window->page(Page::TokenInformation)->isVisibleTo(window.get()));
    select(QStringLiteral("T2"));
    // The page just left is checked as well as the new one, so two pages shown at once would fail.
    EXPECT_FALSE(window->page(Page::TokenInformation)->isVisibleTo(window.get()));
    EXPECT_TRUE(window->page(Page::ChangePin)->isVisibleTo(window.get()));
    select(QStringLiteral("T3"));
    EXPECT_FALSE(window->page(Page::ChangePin)->isVisibleTo(window.get()));
    EXPECT_TRUE(window->page(Page::Certificates)->isVisibleTo(window.get()));
}

TEST_F(MainWindowTest, RequestItemsWaitForTheFirstSynchronisation) {
    createToken(true);
    openWindow();
    ASSERT_TRUE(waitForToken(true));
    offerEveryItem();
    for (const QString& caption :
         {QStringLiteral("T40"), QStringLiteral("T239"), QStringLiteral("T244")}) {
        enter(caption);
    }
    // One message for each of the three items. The empty form list after it shows that the refusal
    // comes before the PIN prompt.
    EXPECT_EQ(messageTexts(), (QStringList{QStringLiteral("T271"), QStringLiteral("T271"),
                                           QStringLiteral("T271")}));
    EXPECT_EQ(dialogs.messages().first().icon, MessageIcon::Information);
    EXPECT_TRUE(dialogs.forms().isEmpty());

    // The document and customer items have no state check: they ask for the PIN.
    enter(QStringLiteral("T46"));
    enter(QStringLiteral("T45"));
    // No answer is set for the prompt, so the PIN stays unverified: the second item asks again,
    // and neither request form follows.
    EXPECT_EQ(formKinds(), (QList<FormKind>{FormKind::PinPrompt, FormKind::PinPrompt}));
    // Still the three from before: a prompt that is given up brings no message.
    EXPECT_EQ(dialogs.messages().size(), 3);
}

// A form this version does not have yet is named as such, before any PIN is asked for.
TEST_F(MainWindowTest, ItemWithoutItsFormSaysSo) {
    createToken(true);
    // Must come before the window is opened, which is when the forms are registered.
    builtForms = {};
    openWindow();
    ASSERT_TRUE(waitForToken(true));
    offerEveryItem();
    enter(QStringLiteral("T45"));
    // T300 is not among the children of the request root, yet it is held to the same check.
    enter(QStringLiteral("T300"));
    EXPECT_EQ(messageTexts(), (QStringList{QStringLiteral("T900"), QStringLiteral("T900")}));
    EXPECT_TRUE(dialogs.forms().isEmpty());
}

TEST_F(MainWindowTest, PinIsAskedOncePerInsertion) {
    createToken(true);
    openWindow();
    ASSERT_TRUE(waitForToken(true));
    offerEveryItem();

    // A wrong PIN first: it is reported with T542, leaves pinVerified false and opens no form.
    answerPrompt(QStringLiteral("00000000"));
    enter(QStringLiteral("T45"));
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("T542")});
    EXPECT_FALSE(window->snapshot().pinVerified);

    answerPrompt(kPin);
    window->navigationTree()->clearSelection();
    enter(QStringLiteral("T46"));
    enter(QStringLiteral("T45"));
    // The list covers the whole test: one prompt for the wrong PIN, one for the right PIN, then
    // the two forms. T45 opens without a third prompt because the PIN was verified for T46.
    EXPECT_EQ(formKinds(),
              (QList<FormKind>{FormKind::PinPrompt, FormKind::PinPrompt,
                               FormKind::CertificationDocument, FormKind::CustomerInformation}));
    EXPECT_TRUE(window->snapshot().pinVerified);

    token.remove(kSerial);
    ASSERT_TRUE(waitForToken(false));
    // Verification belongs to the insertion, so it has to be gone before the token comes back.
    EXPECT_FALSE(window->snapshot().pinVerified);
    token.insert(kSerial);
    ASSERT_TRUE(waitForToken(true));
    offerEveryItem();
    enter(QStringLiteral("T45"));
    // Two prompts from before the removal and one after it.
    EXPECT_EQ(formKinds().count(FormKind::PinPrompt), 3);
}

TEST_F(MainWindowTest, ClickOnTheSelectedRequestItemOpensItAgain) {
    createToken(true);
    openWindow();
    ASSERT_TRUE(waitForToken(true));
    offerEveryItem();
    answerPrompt(kPin);
    enter(QStringLiteral("T45"));
    // The click below needs the real position of the item, so the window has to be shown and laid
    // out.
    window->show();
    CDirTreeCtrl* tree = window->navigationTree();
    const auto click = [&](const QString& caption) {
        // Mouse events of an item view go to its viewport, and visualItemRect is given in the
        // viewport's coordinates.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(item(caption)).center());
        ASSERT_TRUE(waitUntil([&] { return !window->requestItemRunning(); }));
    };
    click(QStringLiteral("T45"));
    // One from enter and one from the click, which changed no selection.
    EXPECT_EQ(formKinds().count(FormKind::CustomerInformation), 2);
    // A click on another item is a selection change only.
    click(QStringLiteral("T46"));
    // Two here would mean that the click and the selection change had each opened the form.
    EXPECT_EQ(formKinds().count(FormKind::CertificationDocument), 1);
}

TEST_F(MainWindowTest, RemovalCancelsAnOpenPinPromptAndShowsTheHomePage) {
    createToken(true);
    openWindow(false);  // the real prompt
    ASSERT_TRUE(waitForToken(true));
    offerEveryItem();
    window->show();

    // Any message box would stop the test; record it and close it.
    QStringList boxes;
    QTimer watchdog;
    // A message box would run an event loop of its own and hold the test up. The timer keeps
    // firing inside that loop, so it can close the box and leave its text for the check below.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->reject();
        }
    });
    watchdog.start(50);

    // The holder types a PIN, and the token goes before OK. The prompt runs in an event loop of
    // its own, so a timer acts for the holder.
    bool promptWasOpen = false;
    QTimer holder;
    QObject::connect(&holder, &QTimer::timeout, [&] {
        QDialog* prompt = window->forms().openForm(FormKind::PinPrompt);
        // The form can be known to the registry before it is on the screen, hence the visibility
        // test. The flag makes the timer act once, though it goes on firing every 20 ms.
        if (prompt != nullptr && prompt->isVisible() && !promptWasOpen) {
            promptWasOpen = true;
            prompt->findChild<QLineEdit*>()->setText(kPin);
            // The PIN is typed but not confirmed, so the removal alone has to end the prompt.
            token.remove(kSerial);
        }
    });
    holder.start(20);
    // The prompt runs inside this call, which comes back only after the removal has cancelled it.
    enter(QStringLiteral("T45"));

    EXPECT_TRUE(promptWasOpen);
    EXPECT_EQ(window->forms().openForm(FormKind::PinPrompt), nullptr);
    // The request must stop with the prompt and not go on to the form the PIN was asked for.
    EXPECT_EQ(window->forms().openForm(FormKind::CustomerInformation), nullptr);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
    ASSERT_TRUE(waitForToken(false));
    EXPECT_EQ(current(), QStringLiteral("T5"));
    // isVisible is enough here because the window was shown.
    EXPECT_TRUE(window->page(Page::Home)->isVisible());
    EXPECT_FALSE(window->snapshot().pinVerified);
}

// The prompt waits until the click has moved the highlight, so the holder sees which item asks.
TEST_F(MainWindowTest, HighlightMovesToTheClickedItemBeforeThePromptOpens) {
    createToken(true);
    openWindow(false);
    ASSERT_TRUE(waitForToken(true));
    offerEveryItem();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    QStringList highlightedWhilePrompting;
    QTimer holder;
    QObject::connect(&holder, &QTimer::timeout, [&] {
        QDialog* prompt = window->forms().openForm(FormKind::PinPrompt);
        if (prompt != nullptr && prompt->isVisible()) {
            // Reads the selected items and not the current one, because the selection is what the
            // holder sees highlighted.
            for (QTreeWidgetItem* selected : window->navigationTree()->selectedItems()) {
                highlightedWhilePrompting << selected->text(0);
            }
            // Ends the prompt so that the request can finish and the test can go on.
            prompt->reject();
        }
    });
    holder.start(20);
    CDirTreeCtrl* tree = window->navigationTree();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(item(QStringLiteral("T46"))).center());
    // The prompt opens some time after the click has returned. Waiting first for
    // requestItemRunning to be false could succeed before the request had even begun, so the
    // recording is awaited first.
    ASSERT_TRUE(waitUntil([&] { return !highlightedWhilePrompting.isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return !window->requestItemRunning(); }));
    // Exactly one entry: the highlight had already left T5, and the prompt was seen once.
    EXPECT_EQ(highlightedWhilePrompting, QStringList{QStringLiteral("T46")});
}

// A download area that takes the connection and never answers: closing the window cuts the
// configuration download short instead of waiting out its time limits.
// Insertions that synchronise with the reference service through the window's own services.
class SynchronisingWindowTest : public MainWindowTest {
protected:
    // Starts the service with the given state for kSerial and opens a window that uses it. The
    // service must run first, because the inputs of the calls are taken from it.
    void openSynchronisingWindow(const QJsonObject& tokenState) {
        service = std::make_unique<ReferenceServiceProcess>(
            QJsonObject{{QStringLiteral("tokens"), QJsonObject{{kSerial, tokenState}}}});
        ASSERT_TRUE(service->started()) << service->failure().toStdString();
        WindowOptions options = testOptions();
        // The callbacks run long after this function has returned, so they hold copies of the
        // inputs.
        const CallFrameInputs inputs = service->frameInputs(kSerial);
        options.insertionSteps = [inputs](const WindowServices& services) {
            InsertionSteps steps;
            // Reports that no configuration was downloaded, which leaves the synchronisation as
            // the work of an insertion.
            steps.downloadConfiguration = [](QString&, std::stop_token) { return false; };
            steps.synchroniseToken = [services, inputs](std::stop_token stop) {
                Synchronisation(
                    services, [inputs](const WindowStateData&) { return inputs; },
                    [](const QString& text, int limit) {
                        // A PIN in the service's answer is sealed and is opened with the reference
                        // service's key. When it cannot be opened, the synchronisation is given no
                        // PIN instead of an empty one.
                        std::optional<QByteArray> pin = Sealing::unwrapPin(
                            text, limit, ReferenceServiceProcess::tripleDesKey());
                        return pin ? std::optional<Secret>(Secret::take(*pin)) : std::nullopt;
                    })
                    .run(stop);
            };
            return steps;
        };
        window = std::make_unique<CTokenManagerDlg>(options);
        // Tokens inserted from here on are insertions, not tokens present at start.
        ASSERT_TRUE(waitUntil([&] { return window->tokenWatchStarted(); }));
    }

    // Counts the requests received so far for one operation; the comparison adds 1 or 0 for each
    // request.
    int recorded(const QString& operation) const {
        int count = 0;
        for (const RecordedRequest& request : service->requests()) {
            count += request.summary.value(QStringLiteral("operation")).toString() == operation;
        }
        return count;
    }

    std::unique_ptr<ReferenceServiceProcess> service;
};

TEST_F(SynchronisingWindowTest, InsertionCarriesOutTheQueuedCommandAndSetsTheTicker) {
    createToken(false);
    // The sopin value is the one createToken gives the token, so the unlock command can succeed on
    // it.
    openSynchronisingWindow(
        {{QStringLiteral("tokenInfo"),
          QJsonObject{{QStringLiteral("stickerContent"), QStringLiteral("From the service")},
                      {QStringLiteral("stickerUrl"), QStringLiteral("https://n.example.test/")},
                      {QStringLiteral("stickerTextColor"), QStringLiteral("FFFFFF")},
                      {QStringLiteral("stickerBgrColor"), QStringLiteral("#1F4E79")}}},
         {QStringLiteral("tokenBehaviors"),
          QJsonArray{QJsonObject{
              {QStringLiteral("type"), QStringLiteral("UNLOCK")},
              {QStringLiteral("sopin"),
               QJsonObject{{QStringLiteral("seal"), QStringLiteral("87654321")}}},
              {QStringLiteral("userpin"), QJsonObject{{QStringLiteral("seal"), kPin}}}}}}});

    token.insert(kSerial);

    // The request and the message are awaited separately: the service records the call in its own
    // process, which says nothing about when the window shows its message.
    ASSERT_TRUE(waitUntil([&] { return recorded(QStringLiteral("setStatusInfo")) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !dialogs.messages().isEmpty(); }));
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("T66"));
    EXPECT_EQ(window->snapshot().tickerText, QStringLiteral("From the service"));
    EXPECT_EQ(window->snapshot().noticeCounter, kNoticeCounterSynchronised);
}

TEST_F(SynchronisingWindowTest, RemovalInTheMiddleReportsNothingAndTheNextInsertionDoesTheWork) {
    createToken(false);
    // The first answer is slow enough for the token to go while it comes.
    openSynchronisingWindow(
        {{QStringLiteral("tokenBehaviors"),
          QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("LOCK")}}}},
         {QStringLiteral("answers"),
          QJsonObject{{QStringLiteral("getTokenInfo"),
                       QJsonArray{QJsonObject{{QStringLiteral("mode"), QStringLiteral("slow")},
                                              {QStringLiteral("seconds"), 3}},
                                  QJsonObject{}}}}}});

    token.insert(kSerial);
    // The request has arrived but its first answer takes 3 seconds, so the removal falls between
    // the two.
    ASSERT_TRUE(waitUntil([&] { return recorded(QStringLiteral("getTokenInfo")) == 1; }));
    token.remove(kSerial);
    ASSERT_TRUE(waitForToken(false));
    token.insert(kSerial);

    ASSERT_TRUE(waitUntil([&] { return recorded(QStringLiteral("setStatusInfo")) == 1; }));
    // One call for each insertion against a single setStatusInfo, so the first run stopped before
    // it could report.
    EXPECT_EQ(recorded(QStringLiteral("getTokenInfo")), 2);
    EXPECT_TRUE(waitForToken(true));
    // The first run ended with the token and showed nothing; the lock is the second run's.
    EXPECT_TRUE(dialogs.messages().isEmpty());
    // Reads the token itself and not the window's state: the lock command must have left no tries
    // for the user PIN.
    TokenContext context;
    PinStatus status{};
    context.openSession();
    context.readPinStatus(status);
    EXPECT_EQ(status.userLeft, 0);
}

TEST_F(SynchronisingWindowTest, CloseEndsAServiceThatNeverAnswersAtOnce) {
    createToken(false);
    openSynchronisingWindow(
        {{QStringLiteral("answers"),
          QJsonObject{{QStringLiteral("getTokenInfo"),
                       QJsonObject{{QStringLiteral("mode"), QStringLiteral("stall")}}}}}});
    token.insert(kSerial);
    // Closing before the call is under way would prove nothing, so the clock starts after the
    // service has seen it.
    ASSERT_TRUE(waitUntil([&] { return recorded(QStringLiteral("getTokenInfo")) == 1; }));

    QElapsedTimer closing;
    closing.start();
    // The whole call is timed, so any wait for the running synchronisation counts against the 5
    // seconds.
    window->done(QDialog::Rejected);
    EXPECT_LT(closing.elapsed(), 5000);
}

TEST_F(MainWindowTest, CloseEndsAHangingDownloadAtOnce) {
    DownloadArea area({QStringLiteral("--mode"), QStringLiteral("hang")});
    ASSERT_TRUE(area.started()) << area.failure().toStdString();
    createToken(false);
    WindowOptions options = testOptions();
    options.insertionSteps = [&area](const WindowServices&) {
        // Shared with the callback below, which keeps the configuration alive for as long as the
        // window may run the step.
        auto configuration =
            std::make_shared<RemoteConfiguration>(area.downloadBase(), DownloadArea::caBundle());
        HttpLimits patient;  // far beyond the test's own limit
        // Five minutes against the 5 seconds allowed below: a close that waited for these limits
        // would clearly fail.
        patient.stall = std::chrono::minutes(5);
        patient.total = std::chrono::minutes(5);
        configuration->setTimeLimits(patient);
        InsertionSteps steps;
        steps.downloadConfiguration = [configuration](QString& text, std::stop_token stop) {
            return configuration->downloadConfiguration(text, std::move(stop));
        };
        // Nothing to synchronise, so the download is the one thing that could delay the close.
        steps.synchroniseToken = [](std::stop_token) {};
        return steps;
    };
    window = std::make_unique<CTokenManagerDlg>(options);
    ASSERT_TRUE(waitUntil([&] { return window->tokenWatchStarted(); }));
    token.insert(kSerial);
    // The area has the request and leaves it hanging, so the close meets a download in progress.
    ASSERT_TRUE(waitUntil([&] { return !area.requests().isEmpty(); }));

    QElapsedTimer closing;
    closing.start();
    window->done(QDialog::Rejected);
    EXPECT_LT(closing.elapsed(), 5000);
}

TEST_F(MainWindowTest, EnterNeverClosesTheWindowAndEscapeDoes) {
    openWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A key that a child does not use goes up to the dialog, so the keys are tried on the window,
    // the tree and a page.
    for (QWidget* target :
         {static_cast<QWidget*>(window.get()), static_cast<QWidget*>(window->navigationTree()),
          window->page(Page::Home)}) {
        // Qt has separate codes for the main Enter key and the one on the keypad.
        for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, Qt::Key(key));
        }
    }
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
}

TEST_F(MainWindowTest, TickerClickOpensTheAddressOnlyWhenTheDownloadAreaAnswers) {
    openWindow();
    window->show();
    OpenedUrls opened;
    // Waits a fixed time because in the refused cases nothing happens that could be waited for.
    const auto click = [&] {
        QTest::mouseClick(window->ticker(), Qt::LeftButton);
        // The reachability test runs on a thread; give it time to answer.
        QTest::qWait(300);
    };

    window->update([](WindowStateData& state) {
        // The spaces around the address have to be dropped before it is opened, as the expected
        // URL shows.
        state.tickerAddress = QStringLiteral(" https://ca.test/notices ");
    });
    reachable = false;
    click();
    EXPECT_TRUE(opened.urls.isEmpty());
    reachable = true;
    click();
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl(QStringLiteral("https://ca.test/notices")));

    // Whatever else the service names is not run.
    window->update(
        [](WindowStateData& state) { state.tickerAddress = QStringLiteral("file:///bin/sh"); });
    // The download area still answers here, so it is the address itself that is refused.
    click();
    EXPECT_EQ(opened.urls.size(), 1);
}

TEST_F(MainWindowTest, OtherThreadsChangeTheStateOnTheWindowThreadInOrder) {
    openWindow();
    QThread* windowThread = QThread::currentThread();
    std::atomic<bool> allOnWindowThread{true};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            // The counter is captured by value, so a change stays right even if it is applied
            // after the loop has moved on.
            window->update([&, i](WindowStateData& state) {
                // Once false it stays false, so a single change on the wrong thread is enough to
                // fail the test.
                allOnWindowThread = allOnWindowThread && QThread::currentThread() == windowThread;
                state.tickerText += QString::number(i % 10);
            });
        }
        window->update([](WindowStateData& state) { state.menuLabel = QStringLiteral("Label"); });
        window->buildNavigationTree();
        done = true;
    });
    // The changes are carried out on this thread, so it has to go on handling events while the
    // worker runs. The worker is joined after it has said that it is done.
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(allOnWindowThread);
    // T74 is the text from the start. The 50 changes append the digits 0 to 9 five times, so a
    // lost, doubled or swapped change would alter the result.
    EXPECT_EQ(window->snapshot().tickerText,
              QStringLiteral("T74") + QStringLiteral("0123456789").repeated(5));
    // The rebuilt tree takes the caption of its current item, T5 until now, from menuLabel. That
    // change was made just before the rebuild, so the order held across both calls.
    EXPECT_EQ(current(), QStringLiteral("Label"));
}

TEST_F(MainWindowTest, HomePageKeepsItsPictureAndOpensTheAddressOnRequest) {
    openWindow();
    auto* home = qobject_cast<CAbout*>(window->page(Page::Home));
    ASSERT_NE(home, nullptr);
    OpenedUrls opened;
    // Blanks alone count as no address, so the click has nothing to open.
    home->showAboutUrl(QStringLiteral("   "));
    QTest::mouseClick(home->picture(), Qt::LeftButton);
    EXPECT_TRUE(opened.urls.isEmpty());

    // The blank in front and the line end behind are not part of the address that opens.
    home->showAboutUrl(QStringLiteral(" https://ca.test/welcome\r\n"));
    EXPECT_EQ(home->picture()->picture(), QStringLiteral("bitmap-2019"));
    QTest::mouseClick(home->picture(), Qt::LeftButton);
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl(QStringLiteral("https://ca.test/welcome")));
}

// Addresses the page would not open are not taken up: no hint of them, no hand cursor, and a click
// opens nothing.
TEST(HomePage, TakesUpWebAddressesOnly) {
    // No fixture here, so the application object that widgets need is asked for directly.
    qtApplication();
    OpenedUrls opened;
    // Beside the other schemes there is an address with the right scheme but no host, and a text
    // that is no address at all.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://ca.test/",
                                "https://", "no address"}) {
        // A new page for each address, so nothing can be left over from the one before.
        CAbout home;
        home.showAboutUrl(QString::fromLatin1(refused));
        EXPECT_TRUE(home.picture()->toolTip().isEmpty()) << refused;
        EXPECT_NE(home.picture()->cursor().shape(), Qt::PointingHandCursor) << refused;
        EXPECT_TRUE(home.address().isEmpty()) << refused;
        QTest::mouseClick(home.picture(), Qt::LeftButton);
    }
    EXPECT_TRUE(opened.urls.isEmpty());

    CAbout home;
    home.showAboutUrl(QStringLiteral("https://ca.test/welcome"));
    // A refused address does not clear the one taken up before it: hint and cursor stay.
    home.showAboutUrl(QStringLiteral("file:///etc/passwd"));
    EXPECT_EQ(home.picture()->toolTip(), QStringLiteral("https://ca.test/welcome"));
    EXPECT_EQ(home.picture()->cursor().shape(), Qt::PointingHandCursor);
}

TEST(AboutBox, ShowsTheCompiledVersionAfreshEachTime) {
    qtApplication();
    for (int opening = 0; opening < 2; ++opening) {
        CAboutDlg box(QStringLiteral("T91"));
        EXPECT_EQ(box.windowTitle(), QStringLiteral("T91"));
        EXPECT_EQ(box.nameText(), QStringLiteral("Norvane Token Manager Version 1.0.23.1102"));
    }
}

// The button makes the report away from the window thread, then asks where to save it and saves
// it there: the token's details in, none of the testbed's secrets.
TEST_F(MainWindowTest, AboutBoxSavesTheDiagnosticsReportMadeInTheBackground) {
    createToken(true);
    QTemporaryDir work;
    const QString pki = sharedTestPki();
    ASSERT_FALSE(pki.isEmpty());
    const QString install = work.filePath(QStringLiteral("install"));
    const ProgramRun written =
        runProgram(testbedCaScript(QStringLiteral("write-install")),
                   {install, QStringLiteral("--service-host"), QStringLiteral("127.0.0.1:9"),
                    QStringLiteral("--download-host"), QStringLiteral("127.0.0.1:9"),
                    QStringLiteral("--pki"), pki});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    // The settings file is found through this variable. It must point to the new installation
    // until the report is made, and is put back afterwards for the tests that follow.
    const QByteArray before = qgetenv("NORVANE_TM_SETTINGS");
    qputenv("NORVANE_TM_SETTINGS", (install + QStringLiteral("/product.ini")).toUtf8());

    // Starts as true, so the check below also fails if the report callback is not run at all.
    std::atomic<bool> onWindowThread{true};
    QThread* const windowThread = QThread::currentThread();
    CAboutDlg box(QStringLiteral("T91"), nullptr,
                  {&dialogs, [&](std::stop_token stop) {
                       onWindowThread = QThread::currentThread() == windowThread;
                       return DiagnosticsReport::gather({}, stop).text();
                   }});
    const QString saved = work.filePath(QStringLiteral("report.txt"));
    // Queued before the click, because the question where to save comes as soon as the report is
    // ready.
    dialogs.queueFileName(saved);
    box.show();
    auto* button = box.findChild<QPushButton*>(QStringLiteral("reportButton"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(button->isEnabled()) << "one report at a time";
    // The button is enabled again when the work is over. EXPECT and not ASSERT, so that a timeout
    // still reaches the next line and the variable is put back.
    EXPECT_TRUE(waitUntil([&] { return button->isEnabled(); }));
    qputenv("NORVANE_TM_SETTINGS", before);

    EXPECT_FALSE(onWindowThread);
    ASSERT_EQ(dialogs.fileDialogs().size(), 1);
    EXPECT_EQ(dialogs.fileDialogs()[0].value(0), QStringLiteral("Save diagnostics report"));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(file.readAll());
    // The line breaks on both sides make this a match of a whole line, so the serial number inside
    // a longer value would not do.
    EXPECT_TRUE(report.contains(QStringLiteral("\nserial number: ") + kSerial + u'\n'))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("\ninstall path: ") + install + u'\n'));
    for (const QString& secret : testbedSecrets(install, {pki})) {
        EXPECT_FALSE(report.contains(secret)) << secret.toStdString();
    }
    // A report that was saved needs no message.
    EXPECT_TRUE(dialogs.messages().isEmpty());
}

// The name with its version is one line that is neither cut nor wrapped, and every label has the
// room its text needs.
TEST(AboutBox, EveryLineFitsItsLabel) {
    qtApplication();
    CAboutDlg box(QStringLiteral("T91"));
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    for (const QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) {
            continue;
        }
        const QRect room = label->contentsRect();
        // Wrapped text can take the width it has, so the height it then needs is what matters.
        // Text that does not wrap is measured as it stands, with its own line breaks, and both its
        // width and its height have to fit.
        const QSize needed = label->wordWrap()
                                 ? QSize(room.width(), label->heightForWidth(label->width()))
                                 : QFontMetrics(label->font()).size(0, label->text());
        EXPECT_LE(needed.width(), room.width()) << label->text().toStdString();
        EXPECT_LE(needed.height(), room.height()) << label->text().toStdString();
        // Text can fit its label while the label itself reaches past the edge of the box.
        EXPECT_TRUE(box.rect().contains(label->geometry())) << label->text().toStdString();
    }
    // Needs its own check, because a wrapping label passes the width test above whatever its text.
    EXPECT_FALSE(box.findChild<QLabel*>(QStringLiteral("nameLabel"))->wordWrap())
        << "the version line may wrap";
}

}  // namespace
