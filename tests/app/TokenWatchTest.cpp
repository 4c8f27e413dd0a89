#include "app/TokenWatch.h"
#include "tests/app/FakeWatchWindow.h"
#include "tests/token/SimulatedToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

const QString kSerial = QStringLiteral("WATCH0001");

class TokenWatchTest : public ::testing::Test {
protected:
    void createToken() { token.create(kSerial, QStringLiteral("1234"), QStringLiteral("5678")); }

    std::atomic<int> sequences{0};
    SimulatedToken token;
    FakeWatchWindow window;
};

TEST_F(TokenWatchTest, InsertionsAndRemovalsFollowTheToken) {
    createToken();
    TokenWatch watch(
        window, [this](std::stop_token) { ++sequences; }, 20ms);
    WatchThread thread(watch);
    // No token at start: the ticker starts with its defaults.
    ASSERT_TRUE(window.waitFor(QStringLiteral("restartTicker")));

    token.insert(kSerial);
    ASSERT_TRUE(window.waitFor(QStringLiteral("arrived ") + kSerial));
    EXPECT_EQ(window.snapshot().serialNumber, kSerial);
    token.remove(kSerial);
    ASSERT_TRUE(window.waitFor(QStringLiteral("left")));
    token.insert(kSerial);
    ASSERT_TRUE(window.waitFor(QStringLiteral("arrived ") + kSerial, 2));
    EXPECT_EQ(thread.stop(), 0);

    // Each insertion ran the whole sequence once, after the window knew the token.
    EXPECT_EQ(sequences, 2);
    EXPECT_EQ(window.operations(),
              (QStringList{QStringLiteral("restartTicker"), QStringLiteral("arrived ") + kSerial,
                           QStringLiteral("left"), QStringLiteral("arrived ") + kSerial}));
}

TEST_F(TokenWatchTest, TokenPresentAtStartIsKnownWithoutAnInsertionSequence) {
    createToken();
    token.insert(kSerial);
    TokenWatch watch(
        window, [this](std::stop_token) { ++sequences; }, 20ms);
    WatchThread thread(watch);
    ASSERT_TRUE(window.waitFor(QStringLiteral("arrived ") + kSerial));
    std::this_thread::sleep_for(300ms);  // several polls
    thread.stop();
    EXPECT_EQ(sequences, 0);
    EXPECT_EQ(window.operations(), QStringList{QStringLiteral("arrived ") + kSerial});
}

// The token goes while its insertion sequence still runs (a form of it waits for the holder):
// the sequence is asked to stop, the window lets the token go, and only then does the next
// insertion start its own.
TEST_F(TokenWatchTest, RemovalDuringTheSequenceStopsItAndIsHandledAtOnce) {
    createToken();
    std::atomic<bool> sawStop{false};
    TokenWatch watch(
        window,
        [&](std::stop_token stop) {
            if (++sequences == 1) {
                std::mutex mutex;
                std::condition_variable_any wake;
                std::unique_lock lock(mutex);
                sawStop =
                    wake.wait_for(lock, stop, 10s, [] { return false; }) || stop.stop_requested();
            }
        },
        20ms);
    WatchThread thread(watch);
    ASSERT_TRUE(window.waitFor(QStringLiteral("restartTicker")));
    token.insert(kSerial);
    ASSERT_TRUE(window.waitFor(QStringLiteral("arrived ") + kSerial));
    token.remove(kSerial);
    ASSERT_TRUE(window.waitFor(QStringLiteral("left")));
    token.insert(kSerial);
    ASSERT_TRUE(window.waitFor(QStringLiteral("arrived ") + kSerial, 2));
    thread.stop();
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(sequences, 2);
    EXPECT_EQ(window.operations(),
              (QStringList{QStringLiteral("restartTicker"), QStringLiteral("arrived ") + kSerial,
                           QStringLiteral("left"), QStringLiteral("arrived ") + kSerial}));
}

TEST_F(TokenWatchTest, StopEndsThePauseAtOnce) {
    TokenWatch watch(
        window, [](std::stop_token) {}, 1h);
    WatchThread thread(watch);
    ASSERT_TRUE(window.waitFor(QStringLiteral("restartTicker")));
    EXPECT_EQ(thread.stop(), 0);  // would hang for an hour if the pause ignored the stop
}

// A module whose wait keeps failing is watched through the token information instead: each
// change is reported once, and nothing is reported while nothing changes.
TEST_F(TokenWatchTest, FailingWaitReportsEachChangeOnce) {
    qputenv("NORVANE_SIM_FAULTS", "C_WaitForSlotEvent:*=0x5");
    createToken();
    TokenWatch watch(
        window, [this](std::stop_token) { ++sequences; }, 20ms);
    WatchThread thread(watch);
    ASSERT_TRUE(window.waitFor(QStringLiteral("restartTicker")));

    token.insert(kSerial);
    ASSERT_TRUE(window.waitFor(QStringLiteral("arrived ") + kSerial));
    std::this_thread::sleep_for(300ms);
    token.remove(kSerial);
    ASSERT_TRUE(window.waitFor(QStringLiteral("left")));
    std::this_thread::sleep_for(300ms);
    thread.stop();
    EXPECT_EQ(sequences, 1);
    EXPECT_EQ(window.operations(),
              (QStringList{QStringLiteral("restartTicker"), QStringLiteral("arrived ") + kSerial,
                           QStringLiteral("left")}));
}

}  // namespace
