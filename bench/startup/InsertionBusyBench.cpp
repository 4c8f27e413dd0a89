// The longest time the window thread is busy in one go while a token insertion is handled: the
// installed program's window on the testbed (settings from NORVANE_TM_SETTINGS, token store from
// NORVANE_SIM_STORE), a timer that should fire every millisecond on the window thread, and
// `tokensim insert SERIAL`. The longest gap between two firings, less the period, is the figure.
// The download area must serve a configuration with "ID06=0", whose application ends the
// sequence visibly (the service items go off).
//
//   insertion_busy_bench TOKENSIM SERIAL
#include "app/CTokenManagerDlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: insertion_busy_bench TOKENSIM SERIAL\n");
        return 2;
    }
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
        const bool finished = !window.snapshot().serviceFeatures;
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
