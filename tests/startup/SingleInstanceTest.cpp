// The one-copy marker between real processes: one per user.
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr uid_t kOtherUser = 65534;

// What the other process does with the name before this one tries to take it.
enum class Holder { SameUserCopy, OtherUserCopy, OtherUserOnOurName };

// Binds and listens on the abstract name itself, as anyone on the machine can.
bool squat(const QByteArray& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    return fd >= 0 &&
           ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                  socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()))) == 0 &&
           ::listen(fd, 1) == 0;
}

// Runs a holder in a child process, then tries to take the name here.
bool acquireWhileHeld(Holder holder, const QByteArray& name) {
    int ready[2];
    int done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) {
        ADD_FAILURE() << "no pipes";
        return false;
    }
    const uid_t us = ::geteuid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        bool held = true;
        if (holder != Holder::SameUserCopy) {
            held = ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0;
        }
        if (held) {
            held = holder == Holder::OtherUserOnOurName
                       ? squat(SingleInstance::markerName(name, us))
                       : SingleInstance::acquire(name);
        }
        const char answer = held ? 'y' : 'n';
        (void)::write(ready[1], &answer, 1);
        char wait;
        (void)::read(done[0], &wait, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char answer = 'n';
    EXPECT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y') << "the holder could not take the name";
    const bool acquired = SingleInstance::acquire(name);
    ::close(done[1]);
    ::close(ready[0]);
    ::waitpid(child, nullptr, 0);
    return acquired;
}

TEST(SingleInstance, ACopyOfTheSameUserHoldsTheMarker) {
    EXPECT_FALSE(
        acquireWhileHeld(Holder::SameUserCopy, "test-same-" + QByteArray::number(::getpid())));
}

TEST(SingleInstance, AnotherAccountNeverKeepsThisOneFromRunning) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a process as another account";
    }
    const QByteArray base = "test-other-" + QByteArray::number(::getpid());
    EXPECT_TRUE(acquireWhileHeld(Holder::OtherUserCopy, base + "-copy"))
        << "another account's copy";
    EXPECT_TRUE(acquireWhileHeld(Holder::OtherUserOnOurName, base + "-squat"))
        << "another account holding this user's name";
}

}  // namespace
