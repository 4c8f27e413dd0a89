#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

// The window's one-second timer: when the update page has an updater ready, the next tick starts
// it, on the window thread, once.
class UpdaterTimer : public QObject {
    Q_OBJECT
public:
    explicit UpdaterTimer(std::function<void()> startUpdater, QObject* parent = nullptr);

    // Asked for by the update page from any thread.
    void requestStart() { requested_ = true; }
    void stop() { timer_.stop(); }

private:
    void tick();

    std::function<void()> startUpdater_;
    std::atomic<bool> requested_{false};
    QTimer timer_;
};
