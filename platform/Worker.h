#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

// How a background job ended: 0 when it did its work, otherwise a code of the job's own (or one
// of the two below) and a text that says why.
struct WorkResult {
    static constexpr int kFailed = -1;     // the job threw; text holds what it said
    static constexpr int kCancelled = -2;  // the job saw the stop request and gave up

    int code = 0;
    QString text;

    bool ok() const { return code == 0; }
    static WorkResult cancelled() { return {kCancelled, QStringLiteral("cancelled")}; }
};

// The body of a job. It runs on a thread of its own, checks the stop token between steps and
// hands it to every transfer it makes, so a stop request ends a download or a service call too.
using Work = std::function<WorkResult(std::stop_token)>;

// One background job: started once, finishes once with a code and a text, can be cancelled.
// Whatever the work throws becomes a kFailed result, so nothing escapes the thread's entry.
// Destroying a worker asks it to stop and waits for it.
//
// Every worker also stops when the program shuts down (Worker::shutDown), so closing the window
// ends every transfer that is still running, whoever started it.
class Worker {
public:
    explicit Worker(Work work);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs the work. When it ends, onFinished is called once with its result on the thread of
    // context, unless context is gone by then; a null context means the worker's own thread.
    void start(QObject* context = nullptr, std::function<void(const WorkResult&)> onFinished = {});
    // Asks the work to stop; returns at once.
    void cancel();
    // Whether the work has ended; a worker that never started has.
    bool finished() const;
    // Waits for the end without handling events; false when the time ran out first.
    bool wait(std::chrono::milliseconds timeout);

    // Asks every worker of the process to stop, now and from then on.
    static void shutDown();
    static bool shuttingDown();
    // Waits until no worker of the process runs any more; false when the time ran out first.
    static bool allEnded(std::chrono::milliseconds timeout);

    // Runs work on a worker that nobody keeps: for a short check whose answer only matters while
    // context lives. It still stops when the program shuts down.
    static void runDetached(Work work, QObject* context,
                            std::function<void(const WorkResult&)> onFinished);

private:
    struct State;
    std::shared_ptr<State> state_;
};
