/*
 * Exercises the dialog layer from both sides: worker threads or the test itself ask for messages,
 * questions, forms and the wait dialog, and the window thread shows and answers them. A message
 * box blocks its caller in a nested event loop, so a polling timer started beforehand finds the
 * active modal box, inspects it and closes it. Results travel back through variables captured by
 * reference, which the test checks after the call has returned or the worker has been joined. The
 * later tests cover forms, the wait dialog and the answers given once closing has begun.
 */
#include "tests/pages/QtApplication.h"
#include "tests/support/WaitUntil.h"
#include "ui/CWaitDialog.h"
#include "ui/QtDialogs.h"
#include "ui/Style.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Member order matters: the dialogs receive a pointer to the owner window, so the owner is built
// first and destroyed last.
class QtDialogsTest : public WithQtApplication, public ::testing::Test {
protected:
    QWidget owner;
    QtDialogs dialogs{&owner};
};

// A worker's message is shown on the window thread, and the worker waits for the holder.
TEST_F(QtDialogsTest, MessageFromAnotherThreadWaitsForTheHolder) {
    // Atomic because the worker writes it while the window thread reads it, both in the timer and
    // in the wait below.
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        dialogs.showMessage(QStringLiteral("T305"), QStringLiteral("T90"), MessageIcon::Error);
        returned = true;
    });
    // The box runs its own event loop on this thread; the holder is played from a timer in it.
    QString text;
    QString caption;
    // The icon and the flag below start at values the test rejects, so it cannot pass if the timer
    // never meets a box.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool returnedWhileOpen = true;
    QTimer holder;
    QObject::connect(&holder, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            caption = box->windowTitle();
            icon = box->icon();
            // Gives the worker 100 ms in which it could wrongly return while the box is still
            // open. The flag is read before the box is accepted, since afterwards the worker may
            // rightly return.
            QThread::msleep(100);
            returnedWhileOpen = returned;
            box->accept();
        }
    });
    holder.start(20);
    // The wait has to keep this thread's events running: the box and the timer both live here, and
    // the worker stays blocked until the box is answered.
    ASSERT_TRUE(waitUntil([&] { return returned.load(); }));
    EXPECT_EQ(text, QStringLiteral("T305"));
    EXPECT_EQ(caption, QStringLiteral("T90"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_FALSE(returnedWhileOpen);
    worker.join();
}

// Receives what the program hands to the desktop for a "file" address.
class OpenedFiles : public QObject {
    Q_OBJECT
public:
    // The handler is looked up by name, so "open" must be a slot. It is unset in the destructor,
    // otherwise a later address would be sent to a destroyed object.
    OpenedFiles() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedFiles() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

// Plays the holder of the next message box: hands it to the check, then closes it.
template <typename Check>
void answerNextBox(QTimer& holder, Check check) {
    QObject::connect(&holder, &QTimer::timeout, [&holder, check] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible()) {
            // Stopped before the check runs, because a check may process events itself and another
            // tick would then enter it a second time for the same box.
            holder.stop();
            check(*box);
            box->accept();
        }
    });
    holder.start(20);
}

// A service's message is shown as it came: markup stays text and a link in it opens nothing.
TEST_F(QtDialogsTest, MessageTextIsPlainAndItsLinksOpenNothing) {
    OpenedFiles opened;
    const QString message = QStringLiteral("<a href=\"file:///etc/passwd\">Open the details</a>");
    QString shown;
    // Starts at a format other than the expected one, so the comparison below proves that the
    // label was really read.
    Qt::TextFormat format = Qt::AutoText;
    QTimer holder;
    answerNextBox(holder, [&](QMessageBox& box) {
        // This is the object name Qt gives the text label inside a message box. If it is not
        // found, the assertion leaves only this lambda, and the box is still accepted afterwards.
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        shown = label->text();
        format = label->textFormat();
        // Twenty pixels in from the left edge and halfway down, so that the click lands on the
        // words that would be the link if the markup were rendered.
        const QPoint onText(label->contentsRect().left() + 20, label->contentsRect().center().y());
        QTest::mouseClick(label, Qt::LeftButton, {}, onText);
    });
    dialogs.showMessage(message, QStringLiteral("T90"), MessageIcon::Error);
    EXPECT_EQ(shown, message);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_TRUE(opened.urls.isEmpty()) << opened.urls.value(0).toString().toStdString();
}

// The extra button answers true; OK and Return (OK stays the default) answer false.
TEST_F(QtDialogsTest, MessageWithActionTellsWhetherTheActionWasChosen) {
    enum class Press { Action, Ok, Return };
    for (const Press press : {Press::Action, Press::Ok, Press::Return}) {
        QTimer holder;
        QObject::connect(&holder, &QTimer::timeout, [&holder, press] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The timer may tick before the box is up; such a tick does nothing and the next one,
            // 20 ms later, tries again.
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            holder.stop();
            QAbstractButton* action = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QStringLiteral("T40")) {
                    action = button;
                }
            }
            ASSERT_NE(action, nullptr);
            if (press == Press::Action) {
                action->click();
            } else if (press == Press::Ok) {
                box->button(QMessageBox::Ok)->click();
            } else {
                // The key goes to the box and not to a button, so the result depends on which
                // button is the default.
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        holder.start(20);
        EXPECT_EQ(dialogs.showMessageWithAction(QStringLiteral("ends soon"), QStringLiteral("T90"),
                                                MessageIcon::Information, QStringLiteral("T40")),
                  press == Press::Action)
            << int(press);
    }
}

// A desktop style that puts pictures on the standard buttons of dialogs.
class StyleWithButtonIcons : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* answer) const override {
        return hint == SH_DialogButtonBox_ButtonsHaveIcons
                   ? 1
                   : QProxyStyle::styleHint(hint, option, widget, answer);
    }
    // Returns a real picture whichever icon is asked for, so a button that accepts one from the
    // style cannot end up with a null icon.
    QIcon standardIcon(StandardPixmap, const QStyleOption*, const QWidget*) const override {
        QPixmap arrow(16, 16);
        arrow.fill(Qt::green);
        return QIcon(arrow);
    }
};

// The focused OK button of a box is the flat red button with its caption alone: no picture,
// and focus changes nothing inside its edge (no underlined caption).
TEST_F(QtDialogsTest, BoxButtonsShowTheirCaptionAlone) {
    // The name is kept, not the pointer, because setting a new application style deletes the old
    // one. The style is created again from this name after the box has closed.
    const QString styleName = QApplication::style()->name();
    QApplication::setStyle(new StyleWithButtonIcons);
    owner.setStyleSheet(Style::styleSheet());
    owner.show();
    QStringList withPicture;
    QImage focused;
    QImage unfocused;
    QTimer holder;
    answerNextBox(holder, [&](QMessageBox& box) {
        for (QAbstractButton* button : box.buttons()) {
            if (!button->icon().isNull()) {
                withPicture << button->text();
            }
        }
        QAbstractButton* ok = box.button(QMessageBox::Ok);
        ASSERT_NE(ok, nullptr);
        box.activateWindow();
        // A widget has keyboard focus only while its window is active, so the focus assertion
        // below would fail without this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
        ok->setFocus();
        ASSERT_TRUE(ok->hasFocus());
        // Leaves out a 3-pixel border, where focus may be drawn: an 80 by 24 button is compared
        // over the 74 by 18 area starting at (3, 3).
        const QRect inside = ok->rect().adjusted(3, 3, -3, -3);
        focused = ok->grab(inside).toImage();
        box.setFocus();
        unfocused = ok->grab(inside).toImage();
    });
    dialogs.showMessage(QStringLiteral("T55"), QStringLiteral("T90"), MessageIcon::Information);
    QApplication::setStyle(styleName);
    EXPECT_TRUE(withPicture.isEmpty()) << withPicture.join(u',').toStdString();
    // Two null images compare equal, so without this check the next one would pass even if nothing
    // had been grabbed.
    EXPECT_FALSE(focused.isNull());
    EXPECT_TRUE(focused == unfocused) << "focus changes the button's face or caption";
}

// The worker sends five numbered forms, each call returning its result before the next is made.
// The runner notes the number and checks its thread, so the list must read 0 to 4.
TEST_F(QtDialogsTest, FormsRunOnTheWindowThreadInOrder) {
    QStringList ran;
    dialogs.setFormRunner([&](const FormRequest& request) {
        EXPECT_EQ(QThread::currentThread(), owner.thread());
        ran << request.input.value(QStringLiteral("n")).toString();
        return FormResult{true, {}, {}};
    });
    std::atomic<int> accepted{0};
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            FormRequest request{FormKind::RequestUnlock,
                                {{QStringLiteral("n"), QString::number(i)}}};
            accepted += dialogs.runForm(request).accepted ? 1 : 0;
        }
    });
    // The count reaches 5 only when all five calls have returned an accepted result, not merely
    // when the runner has been called five times.
    ASSERT_TRUE(waitUntil([&] { return accepted.load() == 5; }));
    worker.join();
    EXPECT_EQ(ran, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                QStringLiteral("3"), QStringLiteral("4")}));
}

TEST_F(QtDialogsTest, WaitDialogShowsTheDefaultWordingAndCloses) {
    dialogs.setDefaultWaitText(QStringLiteral("T290"));
    dialogs.showWait(QString());
    // Found through the owner, so the dialog must be its descendant. The same pointer is read
    // after closing, which requires the dialog to be hidden then and not deleted.
    auto* wait = owner.findChild<CWaitDialog*>();
    ASSERT_NE(wait, nullptr);
    EXPECT_TRUE(wait->isVisible());
    EXPECT_EQ(wait->windowTitle(), QStringLiteral("T290"));
    dialogs.closeWait();
    EXPECT_FALSE(wait->isVisible());
}

// Once the window closes, a worker that still asks is answered at once, so the close never
// waits on a dialog nobody will see.
TEST_F(QtDialogsTest, ClosingAnswersWithoutShowing) {
    bool formRan = false;
    dialogs.setFormRunner([&](const FormRequest&) {
        formRan = true;
        return FormResult{true, {}, {}};
    });
    // Set before the worker starts, so all three of its calls come after closing has begun.
    dialogs.setClosing();
    std::atomic<bool> done{false};
    // The answer and the form result start as accepted, so the refusals expected below can only
    // come from the calls themselves.
    bool yes = true;
    FormResult form{true, {}, {}};
    std::thread worker([&] {
        dialogs.showMessage(QStringLiteral("T1"), QStringLiteral("T90"), MessageIcon::Warning);
        yes = dialogs.ask(QStringLiteral("T2"), QStringLiteral("T90"), MessageIcon::Question,
                          QuestionButtons::YesNo);
        form = dialogs.runForm(FormRequest{});
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    // The answer and the form result are plain variables written by the worker; joining it first
    // makes them safe to read here.
    worker.join();
    EXPECT_FALSE(yes);
    EXPECT_FALSE(form.accepted);
    EXPECT_FALSE(formRan);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace

#include "QtDialogsTest.moc"
