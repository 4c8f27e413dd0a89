#include "platform/Worker.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The workers of the process and the stop request that reaches them all. Never destroyed: a
// background worker may still end after the static objects are gone.
struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    std::stop_source shutdown;
};

Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}

WorkResult runGuarded(const Work& work, std::stop_token stop) {
    try {
        return work(std::move(stop));
    } catch (const std::exception& e) {
        return {WorkResult::kFailed, QString::fromUtf8(e.what())};
    } catch (...) {
        return {WorkResult::kFailed, QStringLiteral("unknown failure")};
    }
}

}  // namespace

// Carries the end of the work to the context's thread. The connection is made while the context
// is known to be alive, and Qt drops it when the context goes.
class WorkerRelay : public QObject {
    Q_OBJECT
signals:
    void ended();
};

struct Worker::State {
    explicit State(Work w) : work(std::move(w)) {}

    Work work;
    std::stop_source stop;
    std::optional<std::stop_callback<std::function<void()>>> onShutdown;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable endedChanged;
    bool started = false;
    bool ended = false;

    // Starts the thread; false when it had been started before.
    bool launch(const std::shared_ptr<State>& self, QObject* context,
                std::function<void(const WorkResult&)> onFinished);
};

bool Worker::State::launch(const std::shared_ptr<State>& self, QObject* context,
                           std::function<void(const WorkResult&)> onFinished) {
    {
        std::lock_guard lock(mutex);
        if (started) {
            return false;
        }
        started = true;
    }
    Registry& all = registry();
    {
        std::lock_guard lock(all.mutex);
        ++all.running;
    }
    onShutdown.emplace(all.shutdown.get_token(), [this] { stop.request_stop(); });

    // The result is shared with the call queued to the context, which may run after the worker
    // itself is gone.
    auto result = std::make_shared<WorkResult>();
    auto relay = std::make_shared<WorkerRelay>();
    if (onFinished && context != nullptr) {
        QObject::connect(
            relay.get(), &WorkerRelay::ended, context,
            [result, onFinished] { onFinished(*result); }, Qt::QueuedConnection);
    }
    const bool direct = onFinished && context == nullptr;
    thread = std::thread([self, result, relay, onFinished, direct] {
        *result = runGuarded(self->work, self->stop.get_token());
        if (direct) {
            onFinished(*result);
        }
        emit relay->ended();
        {
            std::lock_guard lock(self->mutex);
            self->ended = true;
        }
        self->endedChanged.notify_all();
        Registry& all = registry();
        {
            std::lock_guard lock(all.mutex);
            --all.running;
        }
        all.changed.notify_all();
    });
    return true;
}

Worker::Worker(Work work) : state_(std::make_shared<State>(std::move(work))) {}

Worker::~Worker() {
    cancel();
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
}

void Worker::start(QObject* context, std::function<void(const WorkResult&)> onFinished) {
    state_->launch(state_, context, std::move(onFinished));
}

void Worker::cancel() {
    state_->stop.request_stop();
}

bool Worker::finished() const {
    std::lock_guard lock(state_->mutex);
    return !state_->started || state_->ended;
}

bool Worker::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->endedChanged.wait_for(lock, timeout,
                                         [this] { return !state_->started || state_->ended; });
}

void Worker::shutDown() {
    registry().shutdown.request_stop();
}

bool Worker::shuttingDown() {
    return registry().shutdown.stop_requested();
}

bool Worker::allEnded(std::chrono::milliseconds timeout) {
    Registry& all = registry();
    std::unique_lock lock(all.mutex);
    return all.changed.wait_for(lock, timeout, [&all] { return all.running == 0; });
}

void Worker::runDetached(Work work, QObject* context,
                         std::function<void(const WorkResult&)> onFinished) {
    auto state = std::make_shared<Worker::State>(std::move(work));
    state->launch(state, context, std::move(onFinished));
    // Nobody waits for it: the thread holds the state and lets go when it ends.
    state->thread.detach();
}

#include "Worker.moc"
