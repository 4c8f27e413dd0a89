// The longest time the window thread is busy in one go while a holder registers with an
// authentication code: the installed program's window on the testbed (settings from
// NORVANE_TM_SETTINGS, token store from NORVANE_SIM_STORE), a timer that should fire every
// millisecond on the window thread, and a second timer acting for the holder: the registration
// item, the PIN, the code, Send request, and OK on every message. The figure of interest is the
// stretch from Send request to the form's end (key pair, PKCS#10, sendCsr, installation, report);
// the whole flow, opening the forms included, is printed beside it. The token is inserted once
// the window has settled; the service must hold a registration for CODE.
//
//   registration_busy_bench TOKENSIM SERIAL PIN CODE
#include "app/CDirTreeCtrl.h"
#include "app/CTokenManagerDlg.h"
#include "ui/FormRegistry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: registration_busy_bench TOKENSIM SERIAL PIN CODE\n");
        return 2;
    }
    const QString pin = QString::fromLocal8Bit(argv[3]);
    const QString code = QString::fromLocal8Bit(argv[4]);
    WindowOptions options = installedWindowOptions();
    const QString registerItem = options.texts(TextId::RegisterItem);
    CTokenManagerDlg window(std::move(options));
    window.show();

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestFlow = 0;
    qint64 longestSubmission = 0;
    enum class Stage { Waiting, Flow, Submission, Done } stage = Stage::Waiting;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (stage == Stage::Flow || stage == Stage::Submission) {
            longestFlow = std::max(longestFlow, now - last);
        }
        if (stage == Stage::Submission) {
            longestSubmission = std::max(longestSubmission, now - last);
        }
        last = now;
    });

    QStringList messages;
    QTimer holder;
    QObject::connect(&holder, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            messages << box->text();
            box->accept();
            return;
        }
        FormRegistry& forms = window.forms();
        if (QDialog* prompt = forms.openForm(FormKind::PinPrompt); prompt && prompt->isVisible()) {
            prompt->findChild<QLineEdit*>()->setText(pin);
            prompt->accept();
        } else if (QDialog* type = forms.openForm(FormKind::RequestType);
                   type && type->isVisible()) {
            type->findChild<QLineEdit*>(QStringLiteral("code"))->setText(code);
            type->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        } else if (QDialog* form = forms.openForm(FormKind::Registration);
                   form && form->isVisible() && stage == Stage::Flow) {
            stage = Stage::Submission;
            form->findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
        }
    });

    QElapsedTimer flow;
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        if (stage == Stage::Waiting) {
            // The insertion's synchronisation lets the request items through.
            if (window.snapshot().noticeCounter < kNoticeCounterSynchronised) {
                return;
            }
            for (QTreeWidgetItemIterator it(window.navigationTree()); *it; ++it) {
                if ((*it)->text(0) == registerItem) {
                    stage = Stage::Flow;
                    clock.start();
                    ticks.start(1);
                    flow.start();
                    window.navigationTree()->setCurrentItem(*it);
                    return;
                }
            }
            return;
        }
        const bool ended = stage == Stage::Submission && !window.requestItemRunning();
        if (ended || (flow.isValid() && flow.elapsed() > 60000)) {
            stage = Stage::Done;
            progress.stop();
            std::printf(
                "registration %s after %lld ms (%s); longest window-thread busy time: "
                "from Send request to the form's end %.1f ms, whole flow %.1f ms\n",
                ended ? "done" : "NOT done", flow.elapsed(),
                qPrintable(messages.join(QStringLiteral(" | "))),
                std::max<qint64>(0, longestSubmission - 1000000) / 1e6,
                std::max<qint64>(0, longestFlow - 1000000) / 1e6);
            application.exit(ended ? 0 : 1);
        }
    });
    QTimer::singleShot(1000, [&] {  // the window has settled
        QProcess::startDetached(QString::fromLocal8Bit(argv[1]),
                                {QStringLiteral("insert"), QString::fromLocal8Bit(argv[2])});
        progress.start(20);
        holder.start(10);
    });
    QTimer::singleShot(90000, [&] { application.exit(1); });
    return application.exec();
}
