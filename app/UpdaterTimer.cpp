/*
 * Polls a request flag every second and runs the callback for it.
 */
#include "app/UpdaterTimer.h"

#include <utility>

namespace {

constexpr int kPeriodMs = 1000;

}  // namespace

UpdaterTimer::UpdaterTimer(std::function<void()> startUpdater, QObject* parent)
    : QObject(parent), startUpdater_(std::move(startUpdater)) {
    connect(&timer_, &QTimer::timeout, this, &UpdaterTimer::tick);
    timer_.start(kPeriodMs);
}

void UpdaterTimer::tick() {
    // The exchange clears the flag as it reads it, so several requests before a tick start one
    // run.
    if (requested_.exchange(false) && startUpdater_) {
        startUpdater_();
    }
}
