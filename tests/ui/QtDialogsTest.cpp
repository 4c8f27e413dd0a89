#include "tests/pages/QtApplication.h"
#include "ui/CWaitDialog.h"
#include "ui/QtDialogs.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

template <typename Condition>
bool waitUntil(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 10000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class QtDialogsTest : public WithQtApplication, public ::testing::Test {
protected:
    QWidget owner;
    QtDialogs dialogs{&owner};
};

// A worker's message is shown on the window thread, and the worker waits for the holder.
TEST_F(QtDialogsTest, MessageFromAnotherThreadWaitsForTheHolder) {
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        dialogs.showMessage(QStringLiteral("T305"), QStringLiteral("T90"), MessageIcon::Error);
        returned = true;
    });
    // The box runs its own event loop on this thread; the holder is played from a timer in it.
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool returnedWhileOpen = true;
    QTimer holder;
    QObject::connect(&holder, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            caption = box->windowTitle();
            icon = box->icon();
            QThread::msleep(100);
            returnedWhileOpen = returned;
            box->accept();
        }
    });
    holder.start(20);
    ASSERT_TRUE(waitUntil([&] { return returned.load(); }));
    EXPECT_EQ(text, QStringLiteral("T305"));
    EXPECT_EQ(caption, QStringLiteral("T90"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_FALSE(returnedWhileOpen);
    worker.join();
}

TEST_F(QtDialogsTest, FormsRunOnTheWindowThreadInOrder) {
    QStringList ran;
    dialogs.setFormRunner([&](const FormRequest& request) {
        EXPECT_EQ(QThread::currentThread(), owner.thread());
        ran << request.input.value(QStringLiteral("n")).toString();
        return FormResult{true, {}};
    });
    std::atomic<int> accepted{0};
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            FormRequest request{FormKind::RequestUnlock,
                                {{QStringLiteral("n"), QString::number(i)}}};
            accepted += dialogs.runForm(request).accepted ? 1 : 0;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return accepted.load() == 5; }));
    worker.join();
    EXPECT_EQ(ran, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                QStringLiteral("3"), QStringLiteral("4")}));
}

TEST_F(QtDialogsTest, WaitDialogShowsTheDefaultWordingAndCloses) {
    dialogs.setDefaultWaitText(QStringLiteral("T290"));
    dialogs.showWait(QString());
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
        return FormResult{true, {}};
    });
    dialogs.setClosing();
    std::atomic<bool> done{false};
    bool yes = true;
    FormResult form{true, {}};
    std::thread worker([&] {
        dialogs.showMessage(QStringLiteral("T1"), QStringLiteral("T90"), MessageIcon::Warning);
        yes = dialogs.askYesNo(QStringLiteral("T2"), QStringLiteral("T90"), MessageIcon::Question);
        form = dialogs.runForm(FormRequest{});
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_FALSE(yes);
    EXPECT_FALSE(form.accepted);
    EXPECT_FALSE(formRan);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
