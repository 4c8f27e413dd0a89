/*
 * Keeps the window state and the list of recorded operation names behind one mutex, and hands both
 * out as copies.
 */
#include "tests/support/PlainWindowState.h"

#include <QMutexLocker>

WindowStateData PlainWindowState::snapshot() const {
    QMutexLocker lock(&mutex_);
    return data_;
}

void PlainWindowState::update(const std::function<void(WindowStateData&)>& change) {
    QMutexLocker lock(&mutex_);
    // Runs with the lock held, and QMutex is not recursive: a change that calls snapshot(),
    // update() or a recorded operation on this object would deadlock.
    change(data_);
}

void PlainWindowState::buildNavigationTree() {
    record(QStringLiteral("buildNavigationTree"));
}
void PlainWindowState::restartTicker() {
    record(QStringLiteral("restartTicker"));
}
void PlainWindowState::showAboutUrl() {
    record(QStringLiteral("showAboutUrl"));
}
void PlainWindowState::closeOpenForm() {
    record(QStringLiteral("closeOpenForm"));
}

QStringList PlainWindowState::operations() const {
    QMutexLocker lock(&mutex_);
    return operations_;
}

void PlainWindowState::record(const QString& operation) {
    QMutexLocker lock(&mutex_);
    operations_.append(operation);
}
