// The windows with the keyboard alone, as assistive technology reads them: every page of the main
// window and every form is walked with Tab, every control the focus reaches must have a name, the
// focus must come back round, and Escape and Enter must do what the form says.
#include "app/CDirTreeCtrl.h"
#include "app/CTokenManagerDlg.h"
#include "pin/PinForms.h"
#include "pin/UnlockForms.h"
#include "requests/RequestForms.h"
#include "tests/app/FakeTexts.h"
#include "tests/pages/QtApplication.h"
#include "tests/requests/RegistrationFixture.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/WaitUntil.h"
#include "tests/token/SimulatedToken.h"
#include "tests/ui/QuietWindowOptions.h"
#include "ui/Accessibility.h"
#include "ui/FormData.h"
#include "ui/FormRegistry.h"
#include "ui/Style.h"

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using namespace std::chrono_literals;

const QString kSerial = QStringLiteral("WIN00001");
const QString kPin = QStringLiteral("12345678");

QString describe(const QWidget* widget) {
    return QStringLiteral("%1 \"%2\" in \"%3\"")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
             widget->window()->windowTitle());
}

// Presses Tab from the focused control until the focus is back where it started, and checks
// that every control on the way is named. Returns the controls in the order reached.
QList<QWidget*> walkWithTab(const QString& where) {
    QList<QWidget*> reached;
    QWidget* first = QApplication::focusWidget();
    if (first == nullptr) {
        ADD_FAILURE() << where.toStdString() << ": nothing has the focus";
        return reached;
    }
    for (QWidget* now = first; reached.size() < 100;) {
        reached << now;
        EXPECT_FALSE(Accessibility::nameOf(now).isEmpty())
            << where.toStdString() << ": no name for " << describe(now).toStdString();
        EXPECT_FALSE(now->accessibleDescription().isEmpty())
            << where.toStdString() << ": no description for " << describe(now).toStdString();
        QTest::keyClick(now, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        if (next == first || next == nullptr) {
            break;
        }
        if (next == now) {
            ADD_FAILURE() << where.toStdString() << ": Tab keeps the focus on "
                          << describe(now).toStdString();
            break;
        }
        now = next;
    }
    return reached;
}

// The focus is in the window once it is active and has handed it on.
bool focusIn(QWidget* window) {
    return waitUntil([window] {
        return QApplication::focusWidget() != nullptr &&
               QApplication::focusWidget()->window() == window;
    });
}

void activate(QWidget* window) {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

class AccessibilityTest : public WithQtApplication, public ::testing::Test {
protected:
    WindowOptions options() { return quietWindowOptions(&dialogs); }

    SimulatedToken token;
    ScriptedDialogs dialogs;
};

// The tree is walked with the Down key; on each item that shows a page the focus goes round the
// whole window with Tab and comes back to the tree.
TEST_F(AccessibilityTest, EveryPageWorksFromTheKeyboardAndNamesItsControls) {
    token.create(kSerial, kPin, QStringLiteral("87654321"), 3);
    token.insert(kSerial);
    dialogs.setFormHandler([](const FormRequest& request) {
        FormResult result;
        result.accepted = request.kind == FormKind::PinPrompt;
        result.secret = Secret(kPin.toUtf8());
        return result;
    });
    CTokenManagerDlg window(options());
    ASSERT_TRUE(waitUntil([&] { return window.navigationTree()->isEnabled(); }));
    window.update([](WindowStateData& state) { state.tokenEmpty = false; });
    window.buildNavigationTree();
    activate(&window);

    QTreeWidget* tree = window.navigationTree();
    for (int i = 0; i < 30 && QApplication::focusWidget() != tree; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window,
                        Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), tree) << "Tab never reaches the navigation tree";
    tree->setCurrentItem(tree->topLevelItem(0));

    std::set<Page> shown;
    for (int step = 0; step < 40; ++step) {
        ASSERT_TRUE(waitUntil([&] { return !window.requestItemRunning(); }));
        for (Page page : {Page::Home, Page::ChangePin, Page::ResetPin, Page::Update,
                          Page::Certificates, Page::TokenInformation}) {
            if (window.page(page)->isVisibleTo(&window)) {
                shown.insert(page);
            }
        }
        tree->setFocus();
        const QString where = tree->currentItem()->text(0);
        const QList<QWidget*> reached = walkWithTab(where);
        EXPECT_EQ(QApplication::focusWidget(), tree) << where.toStdString();
        QTreeWidgetItem* before = tree->currentItem();
        QTest::keyClick(tree, Qt::Key_Down);
        if (tree->currentItem() == before) {
            break;
        }
    }
    // The tree offers the reset-PIN page only for a menu label the service gives: that page is
    // walked on its own.
    EXPECT_EQ(shown, (std::set<Page>{Page::Home, Page::ChangePin, Page::Update, Page::Certificates,
                                     Page::TokenInformation}));
    for (Page page : shown) {
        window.page(page)->hide();
    }
    window.page(Page::ResetPin)->show();
    tree->setFocus();
    walkWithTab(QStringLiteral("reset PIN page"));
}

// Every form the window runs, with the inputs its flow gives it: Tab goes round it naming every
// control, and Escape ends it cancelled.
TEST_F(AccessibilityTest, EveryFormWorksFromTheKeyboardAndNamesItsControls) {
    QWidget owner;
    owner.setStyleSheet(Style::styleSheet());
    Accessibility::install();
    FormRegistry registry(&owner);
    registerPinForms(registry, fakeText);
    registerUnlockForm(registry, fakeText, [](const UnlockRequestInput&, const std::stop_token&) {
        return UnlockRequestResult{};
    });
    registerRequestForms(registry, fakeText, dialogs,
                         [](const RequestState&, const RequestInput&, const std::stop_token&) {
                             return SubmissionOutcome{};
                         });
    activate(&owner);

    using namespace RegistrationFixture;
    const QVariantMap registration{
        {FormData::workItem, QVariant::fromValue(issue(kPersonalSubject, 10))},
        {FormData::requestKind, 8},
        {FormData::catalogue, QVariant::fromValue(catalogue())},
        {FormData::serviceUrl, QByteArray("https://127.0.0.1:9/TokenService/TokenWS")}};
    struct Case {
        FormRequest request;
        bool escapeCancels;  // the automatic-renewal prompt must be answered
    };
    const Case cases[] = {
        {{FormKind::PinPrompt, {}}, true},
        {{FormKind::RequestType, {{FormData::serialNumber, kSerial}}}, true},
        {{FormKind::RequestUnlock, {}}, true},
        {{FormKind::Renewal, {{FormData::catalogue, QVariant::fromValue(catalogue())}}}, true},
        {{FormKind::Registration, registration}, true},
        {{FormKind::ReIssue, registration}, true},
        {{FormKind::AutomaticRenewal, {{FormData::notice, QStringLiteral("T2000")}}}, false},
    };
    for (const Case& c : cases) {
        const QString where = QStringLiteral("form %1").arg(int(c.request.kind));
        SCOPED_TRACE(where.toStdString());
        QTimer::singleShot(0, &owner, [&] {
            QDialog* form = registry.openForm(c.request.kind);
            ASSERT_NE(form, nullptr);
            if (focusIn(form)) {
                EXPECT_FALSE(walkWithTab(where).isEmpty());
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            } else {
                ADD_FAILURE() << "no control of the form has the focus";
            }
            EXPECT_EQ(form->isVisible(), !c.escapeCancels);
            // Whatever happened, the form ends and the test goes on.
            form->reject();
        });
        const FormResult result = registry.run(c.request);
        EXPECT_FALSE(result.accepted);
    }
}

// Edits keep their fixed white or yellow face under a dark desktop palette, and their text stays
// black on it; what the window does not fix follows the palette.
TEST_F(AccessibilityTest, EditsStayReadableUnderADarkPalette) {
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Text, Qt::white);
    QApplication::setPalette(dark);
    {
        QWidget window;
        window.setStyleSheet(Style::styleSheet());
        auto* edit = new QLineEdit(QStringLiteral("12345678"), &window);
        auto* other = new QLineEdit(&window);
        other->move(0, 40);
        activate(&window);
        for (bool focused : {false, true}) {
            (focused ? edit : other)->setFocus();
            ASSERT_TRUE(waitUntil([&] { return edit->hasFocus() == focused; }));
            const QImage face = edit->grab().toImage();
            const QColor background = face.pixelColor(face.width() - 4, face.height() / 2);
            EXPECT_GT(qGray(background.rgb()), 200) << "focused " << focused;
            int darkest = 255;
            for (int x = 0; x < face.width() / 2; ++x) {
                darkest = std::min(darkest, qGray(face.pixel(x, face.height() / 2)));
            }
            EXPECT_LT(darkest, 80) << "no dark text on the edit's face, focused " << focused;
        }
        EXPECT_EQ(window.palette().color(QPalette::Window), dark.color(QPalette::Window));
    }
    QApplication::setPalette(original);
}

// The PIN prompt: typed in and confirmed with Enter, it ends with OK and the PIN.
TEST_F(AccessibilityTest, EnterConfirmsThePinPrompt) {
    QWidget owner;
    Accessibility::install();
    FormRegistry registry(&owner);
    registerPinForms(registry, fakeText);
    activate(&owner);
    QTimer::singleShot(0, &owner, [&] {
        QDialog* form = registry.openForm(FormKind::PinPrompt);
        ASSERT_NE(form, nullptr);
        auto* edit =
            focusIn(form) ? qobject_cast<QLineEdit*>(QApplication::focusWidget()) : nullptr;
        if (edit == nullptr) {
            ADD_FAILURE() << "the PIN edit does not have the focus";
            form->reject();
            return;
        }
        QTest::keyClicks(edit, kPin);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    const FormResult result = registry.run({FormKind::PinPrompt, {}});
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(QByteArray(result.secret.data(), result.secret.size()), kPin.toUtf8());
}

}  // namespace
