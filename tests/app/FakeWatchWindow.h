#pragma once

#include "app/TokenWatch.h"
#include "tests/support/PlainWindowState.h"

#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>

// A window for the token watch without widgets: the state is a PlainWindowState, and every
// window operation is recorded in order ("arrived SERIAL", "left", "restartTicker", ...).
class FakeWatchWindow : public TokenWatchWindow {
public:
    WindowStateData snapshot() const override { return state_.snapshot(); }
    void update(const std::function<void(WindowStateData&)>& change) override {
        state_.update(change);
    }
    void buildNavigationTree() override { record(QStringLiteral("buildNavigationTree")); }
    void restartTicker() override { record(QStringLiteral("restartTicker")); }
    void showAboutUrl() override { record(QStringLiteral("showAboutUrl")); }
    void closeOpenForm() override { record(QStringLiteral("closeOpenForm")); }
    void tokenArrived(const QString& serialNumber) override {
        update([&](WindowStateData& state) {
            state.tokenPresent = true;
            state.serialNumber = serialNumber;
        });
        record(QStringLiteral("arrived ") + serialNumber);
    }
    void tokenLeft() override {
        update([](WindowStateData& state) { state.tokenPresent = false; });
        record(QStringLiteral("left"));
    }

    QStringList operations() const {
        std::lock_guard lock(mutex_);
        return operations_;
    }

    // Waits up to ten seconds until the operation has been recorded `times` times.
    bool waitFor(const QString& operation, int times = 1) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return operations_.count(operation) >= times; });
    }

private:
    void record(const QString& operation) {
        {
            std::lock_guard lock(mutex_);
            operations_ << operation;
        }
        changed_.notify_all();
    }

    PlainWindowState state_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    QStringList operations_;
};

// Runs a TokenWatch for the length of a test.
class WatchThread {
public:
    explicit WatchThread(TokenWatch& watch) : watch_(watch) { watch_.start(); }
    ~WatchThread() { stop(); }

    int stop() {
        watch_.requestStop();
        watch_.wait(std::chrono::seconds(30));
        return watch_.result();
    }

private:
    TokenWatch& watch_;
};
