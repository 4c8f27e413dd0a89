// The longest time the window thread is busy in one go while a token insertion is handled: the
// installed program's window on the testbed (settings from NORVANE_TM_SETTINGS, token store from
// NORVANE_SIM_STORE), a timer that should fire every millisecond on the window thread, and
// `tokensim insert SERIAL`. The longest gap between two firings, less the period, is the figure.
// The download area must serve a configuration with "ID06=0", whose application ends the
// sequence visibly (the service items go off). With RECORDS and N, the synchronisation runs and
// the sequence ends when the reference service has recorded N more reports in RECORDS.
//
//   insertion_busy_bench TOKENSIM SERIAL [RECORDS N]
#include "app/CTokenManagerDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: insertion_busy_bench TOKENSIM SERIAL [RECORDS N]\n");
        return 2;
    }
    const QDir records(argc == 5 ? QString::fromLocal8Bit(argv[3]) : QString());
    const auto reports = [&records] {
        return records.entryList({QStringLiteral("*-setStatusInfo.json")}, QDir::Files).size();
    };
    const qsizetype reportsWanted = argc == 5 ? reports() + std::atoi(argv[4]) : 0;
    CTokenManagerDlg window(installedWindowOptions());
    window.show();

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    bool measuring = false;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (measuring) {
            longest = std::max(longest, now - last);
        }
        last = now;
    });

    QElapsedTimer sequence;
    QTimer::singleShot(1000, [&] {  // the window has settled
        clock.start();
        ticks.start(1);
        measuring = true;
        sequence.start();
        QProcess::startDetached(QString::fromLocal8Bit(argv[1]),
                                {QStringLiteral("insert"), QString::fromLocal8Bit(argv[2])});
    });
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (!measuring) {
            return;
        }
        const bool finished =
            argc == 5 ? reports() >= reportsWanted : !window.snapshot().serviceFeatures;
        if (finished || sequence.elapsed() > 30000) {
            done.stop();
            std::printf(
                "insertion sequence %s after %lld ms; longest window-thread busy time "
                "%.1f ms\n",
                finished ? "done" : "NOT done", sequence.elapsed(),
                std::max<qint64>(0, longest - 1000000) / 1e6);
            application.exit(finished ? 0 : 1);
        }
    });
    done.start(20);
    return application.exec();
}
