#include "platform/ProgramStart.h"

#include "platform/SystemError.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Where the start failed, as the started side reports it through the pipe.
enum class Step : int { Detach = 1, Fork, Descriptors, Directory, Execute };

struct Failure {
    int step = 0;
    int error = 0;
};

// Everything from here to the exec runs in a child of a multi-threaded process: only
// async-signal-safe calls, no allocation, no locks.
[[noreturn]] void report(int pipeFd, Step step) {
    const Failure failure{int(step), errno};
    // Nothing more can be done about a failed report; the parent then sees only an exit.
    [[maybe_unused]] const ssize_t written = ::write(pipeFd, &failure, sizeof failure);
    ::_exit(127);
}

[[noreturn]] void execute(int pipeFd, int programFd, int directoryFd, char* const argv[],
                          char* const envp[]) {
    // A session of its own, and a second fork whose parent ends at once: the program is nobody's
    // child here, so nothing is left to reap and a signal to our group does not reach it.
    if (::setsid() < 0) {
        report(pipeFd, Step::Detach);
    }
    const pid_t pid = ::_Fork();
    if (pid < 0) {
        report(pipeFd, Step::Fork);
    }
    if (pid > 0) {
        ::_exit(0);
    }
    // Signals this thread blocked or this process ignored would stay so in the program.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &byDefault, nullptr);
    }
    if (::fchdir(directoryFd) != 0) {
        report(pipeFd, Step::Directory);
    }
    // Marked rather than closed, so the program's descriptor and the report pipe last until the
    // exec itself; none of them reaches the program.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        report(pipeFd, Step::Descriptors);
    }
    ::fexecve(programFd, argv, envp);
    report(pipeFd, Step::Execute);
}

QString reason(const Failure& failure, const QString& programName) {
    const QString cause = QString::fromLocal8Bit(std::strerror(failure.error));
    switch (Step(failure.step)) {
        case Step::Detach:
            return QStringLiteral("cannot detach %1: %2").arg(programName, cause);
        case Step::Fork:
            return QStringLiteral("cannot start %1: fork: %2").arg(programName, cause);
        case Step::Descriptors:
            return QStringLiteral("cannot close descriptors for %1: %2").arg(programName, cause);
        case Step::Directory:
            return QStringLiteral("cannot enter the working directory of %1: %2")
                .arg(programName, cause);
        case Step::Execute:
            break;
    }
    return QStringLiteral("cannot start %1: %2").arg(programName, cause);
}

// Reads the failure report until the pipe ends; false when nothing came: the exec succeeded.
bool readFailure(int pipeFd, Failure* failure) {
    auto* at = reinterpret_cast<char*>(failure);
    size_t got = 0;
    while (got < sizeof *failure) {
        const ssize_t n = ::read(pipeFd, at + got, sizeof *failure - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += size_t(n);
    }
    if (got > 0 && got < sizeof *failure) {
        *failure = Failure{int(Step::Execute), EIO};
    }
    return got > 0;
}

}  // namespace

QString startProgram(int fd, const QString& programName, const QString& workingDirectory) {
    const QByteArray name = QFile::encodeName(programName);
    const int directoryFd =
        ::open(QFile::encodeName(workingDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0) {
        return SystemError::systemError(QStringLiteral("cannot open the working directory"),
                                        workingDirectory);
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        const QString error = SystemError::systemError(QStringLiteral("cannot start"), programName);
        ::close(directoryFd);
        return error;
    }
    char* const argv[] = {const_cast<char*>(name.constData()), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        execute(pipeFds[1], fd, directoryFd, argv, environ);
    }
    const int forkError = errno;
    ::close(pipeFds[1]);
    ::close(directoryFd);
    if (child < 0) {
        ::close(pipeFds[0]);
        return reason(Failure{int(Step::Fork), forkError}, programName);
    }
    // The first child ends as soon as it has forked the program.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    Failure failure;
    const bool failed = readFailure(pipeFds[0], &failure);
    ::close(pipeFds[0]);
    return failed ? reason(failure, programName) : QString();
}
