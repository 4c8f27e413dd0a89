#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

// Runs work on the thread that owns `owner` and returns when it is done. Calls from other threads
// are queued behind the ones before them, so they run in the order in which they were asked for.
template <typename Work>
void runOnThreadOf(QObject* owner, Work&& work) {
    if (QThread::currentThread() == owner->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(owner, std::forward<Work>(work), Qt::BlockingQueuedConnection);
}
