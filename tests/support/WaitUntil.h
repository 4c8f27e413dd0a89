#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

// Handles the window thread's events until the condition holds; false after a minute. The limit
// only matters when the test fails: a busy machine (a parallel build, the sanitizers) may take
// seconds for what takes milliseconds alone.
template <typename Condition>
bool waitUntil(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 60000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
