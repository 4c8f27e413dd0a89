/*
 * Runs small jobs on Worker threads and checks how their results, exceptions and stop requests
 * travel. A result comes back as a queued call on the context object's thread, so the tests must
 * handle events, mostly through spinUntil, before they can see it. Waiting for a worker and
 * receiving its result are therefore separate steps. Shutting down changes state for the whole
 * process, which is why that test stands last.
 */
#include "platform/Worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A Qt application for the queued hand-over of results; one per test program.
QCoreApplication& application() {
    // QCoreApplication keeps references to argc and argv, so these must live as long as the static
    // application does.
    static int argc = 1;
    static char name[] = "tm_platform_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Handles events until done() holds or the time is up.
template <typename Done>
bool spinUntil(Done done, std::chrono::milliseconds limit = 5000ms) {
    // The events are handled on the calling thread, so callbacks run inside this loop. done() is
    // asked before the clock, so a condition met late still counts as met.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Waits for a stop request the way a transfer does: in short slices.
WorkResult waitForStop(std::stop_token stop) {
    // The slice bounds the delay: a stop is noticed about 5 ms after the request.
    while (!stop.stop_requested()) {
        std::this_thread::sleep_for(5ms);
    }
    return WorkResult::cancelled();
}

}  // namespace

TEST(WorkerTest, ResultReachesTheContextThreadOnce) {
    application();
    QObject context;
    int calls = 0;
    WorkResult seen;
    Qt::HANDLE thread = nullptr;
    Worker worker([](std::stop_token) { return WorkResult{7, QStringLiteral("seven")}; });
    worker.start(&context, [&](const WorkResult& result) {
        ++calls;
        seen = result;
        thread = QThread::currentThreadId();
    });
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
    // One more round, so that a second call already in the queue would be counted too.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.code, 7);
    EXPECT_EQ(seen.text, QStringLiteral("seven"));
    // The callback runs on the test's own thread, which is also why the plain variables above need
    // no lock.
    EXPECT_EQ(thread, QThread::currentThreadId());
    worker.start(&context, [&](const WorkResult&) { ++calls; });  // a second start does nothing
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

TEST(WorkerTest, ExceptionsBecomeFailures) {
    application();
    QObject context;
    // An empty optional means that the callback has not run yet, which a default WorkResult could
    // not show.
    std::optional<WorkResult> thrown;
    std::optional<WorkResult> unknown;
    Worker first([](std::stop_token) -> WorkResult { throw std::runtime_error("broken pipe"); });
    // An int carries no message, so further down only some non-empty text is expected, not a
    // certain one.
    Worker second([](std::stop_token) -> WorkResult { throw 42; });
    first.start(&context, [&](const WorkResult& r) { thrown = r; });
    second.start(&context, [&](const WorkResult& r) { unknown = r; });
    ASSERT_TRUE(spinUntil([&] { return thrown && unknown; }));
    EXPECT_EQ(thrown->code, WorkResult::kFailed);
    EXPECT_EQ(thrown->text, QStringLiteral("broken pipe"));
    EXPECT_EQ(unknown->code, WorkResult::kFailed);
    EXPECT_FALSE(unknown->text.isEmpty());
}

TEST(WorkerTest, CancelReachesTheWorkAndDestructionWaitsForIt) {
    application();
    std::atomic<bool> ended{false};
    {
        Worker worker([&](std::stop_token stop) {
            WorkResult result = waitForStop(stop);
            ended = true;
            return result;
        });
        worker.start();
        // The work must still be running here, or the wait after cancel() would not show that the
        // cancel ended it.
        EXPECT_FALSE(worker.wait(50ms));
        worker.cancel();
        EXPECT_TRUE(worker.wait(2000ms));
        EXPECT_TRUE(worker.finished());
    }
    EXPECT_TRUE(ended);
    {
        Worker dropped([&](std::stop_token stop) { return waitForStop(stop); });
        dropped.start();
    }  // the destructor asks for the stop itself, or this would never return
}

TEST(WorkerTest, NoCallAfterTheContextIsGone) {
    application();
    int calls = 0;
    // Shared with the work by value, so the flag lives as long as either side needs it.
    auto release = std::make_shared<std::atomic<bool>>(false);
    Worker worker([release](std::stop_token) {
        while (!*release) {
            std::this_thread::sleep_for(1ms);
        }
        return WorkResult{};
    });
    {
        // The context dies while the work is still held back by the flag, so the result is ready
        // only after its receiver is gone.
        QObject context;
        worker.start(&context, [&](const WorkResult&) { ++calls; });
    }
    *release = true;
    // The work has to end first; otherwise the count could be zero merely because nothing had been
    // sent yet.
    ASSERT_TRUE(worker.wait(2000ms));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

// Shutting down reaches running workers, detached ones too, and every worker started later; this
// case runs last in its program because the stop holds for the rest of the process.
TEST(WorkerTest, ShutDownStopsEveryWorker) {
    application();
    QObject context;
    std::optional<WorkResult> detached;
    // The test keeps no handle to this worker, so only shutDown() can stop it.
    Worker::runDetached([](std::stop_token stop) { return waitForStop(stop); }, &context,
                        [&](const WorkResult& r) { detached = r; });
    Worker kept([](std::stop_token stop) { return waitForStop(stop); });
    kept.start();
    EXPECT_FALSE(Worker::allEnded(50ms));

    Worker::shutDown();
    EXPECT_TRUE(Worker::shuttingDown());
    EXPECT_TRUE(Worker::allEnded(2000ms));
    // The end of the threads does not mean delivery: the detached result still needs the event
    // loop.
    ASSERT_TRUE(spinUntil([&] { return detached.has_value(); }));
    EXPECT_EQ(detached->code, WorkResult::kCancelled);

    Worker late([](std::stop_token stop) { return waitForStop(stop); });
    late.start();
    // Nobody cancels this worker, so it can end only because the earlier shutdown holds for new
    // workers too.
    EXPECT_TRUE(late.wait(2000ms));
}
