/*
 * Starts a copied helper program through startProgram and checks what arrives in it: its name, its
 * working directory and its open descriptors. The fixture makes a fresh copy and an empty work
 * directory for each test. A test opens the copy, passes the descriptor on and then looks for the
 * helper's marker in the work directory. The failure cases spoil one condition each and expect a
 * fitting error text, no marker and no child process left behind.
 */
#include "platform/ProgramStart.h"

#include "testbed/updater/UpdaterMarker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace {

using namespace std::chrono_literals;

QString testUpdater() {
    // The build directory comes from the environment at run time. Without TM_BINARY_DIR the path
    // shrinks to /bin/test-updater.
    return qEnvironmentVariable("TM_BINARY_DIR") + QStringLiteral("/bin/test-updater");
}

// The pids of this process's children, of every thread; a started program that was not
// detached, or a first child nobody reaped, shows up here.
QStringList childrenOfThisProcess() {
    // Linux lists children per thread, under the thread that created them, so every task directory
    // has to be read. A task that ends before its file is opened is skipped.
    QStringList children;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/children")));
        if (file.open(QIODevice::ReadOnly)) {
            // The kernel writes a space after each pid, so "812 813 " must give two entries and
            // not a third, empty one.
            children +=
                QString::fromLatin1(file.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
    }
    return children;
}

class ProgramStart : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. QFile::copy also copies the
    // permissions, which leaves the copy executable.
    void SetUp() override {
        ASSERT_TRUE(programs_.isValid() && work_.isValid());
        ASSERT_TRUE(QFile::copy(testUpdater(), program_)) << testUpdater().toStdString();
    }

    // The program opened read-only, as the updater is before it starts.
    int openProgram() {
        // Close-on-exec keeps this descriptor out of the started program, where the test accepts
        // only 0 to 2. A failed open is a non-fatal failure, because ASSERT macros need a function
        // returning void.
        const int fd = ::open(QFile::encodeName(program_).constData(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        return fd;
    }

    QTemporaryDir programs_;
    QTemporaryDir work_;
    // Must stay below programs_: members are initialised in the order of declaration, and this
    // path is built from that directory.
    const QString program_ = programs_.filePath(QStringLiteral("program"));
};

TEST_F(ProgramStart, RunsTheOpenedBytesWithItsNameTheDirectoryAndOnlyStandardDescriptors) {
    const int fd = openProgram();
    // The start must use the descriptor, not a name: the name is gone.
    ASSERT_TRUE(QFile::remove(program_));
    // A descriptor of ours that does not close on exec must still not reach the program.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    // Were it below 3, the check on the program's descriptors could not tell it from a standard
    // one.
    ASSERT_GE(inheritable, 3);

    const QString error =
        startProgram(fd, QStringLiteral("norvane_dov11_v1_mgr_update.exe"), work_.path());

    ::close(inheritable);
    ::close(fd);
    // Checked only after both descriptors are closed, since a fatal assertion leaves the test at
    // once.
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const std::optional<UpdaterMarker> marker = UpdaterMarker::waitFor(work_.path());
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->arguments, QStringList{QStringLiteral("norvane_dov11_v1_mgr_update.exe")});
    // Canonical paths on both sides, so that a symbolic link in the temporary path makes no
    // difference.
    EXPECT_EQ(QDir(marker->workingDirectory).canonicalPath(), QDir(work_.path()).canonicalPath());
    for (int descriptor : marker->descriptors) {
        EXPECT_LT(descriptor, 3) << "descriptor " << descriptor << " reached the program";
    }
    EXPECT_TRUE(childrenOfThisProcess().isEmpty())
        << "children left: " << childrenOfThisProcess().join(QLatin1Char(' ')).toStdString();
}

struct FailureCase {
    const char* name;
    // Runs on the copy's path before the program is opened.
    std::function<void(const QString& program)> prepare;
    const char* directory;  // relative to the work directory; null: the work directory
    const char* reason;
};

class ProgramStartFailure : public ProgramStart,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ProgramStartFailure, IsReportedAndNothingRuns) {
    const FailureCase& c = GetParam();
    c.prepare(program_);
    const int fd = openProgram();
    const QString directory =
        c.directory != nullptr ? work_.filePath(QString::fromLatin1(c.directory)) : work_.path();

    const QString error = startProgram(fd, QStringLiteral("updater"), directory);

    ::close(fd);
    EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    // Absence can only be shown by waiting, so this limit is kept short.
    EXPECT_FALSE(UpdaterMarker::waitFor(work_.path(), 200ms));
    EXPECT_TRUE(childrenOfThisProcess().isEmpty())
        << "children left: " << childrenOfThisProcess().join(QLatin1Char(' ')).toStdString();
}

const FailureCase kFailures[] = {
    {"NotExecutable",
     [](const QString& program) {
         // Reading stays allowed, so openProgram still succeeds and only the start can fail.
         QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner);
     },
     nullptr, "Permission denied"},
    {"NotAProgram",
     [](const QString& program) {
         // Truncating keeps the file's mode, so the start gets past the execute permission and
         // fails on the content.
         QFile file(program);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
         file.write("just text, not an executable\n");
     },
     nullptr, "Exec format error"},
    {"MissingWorkingDirectory", [](const QString&) {}, "missing", "working directory"},
};

// The case names become part of the test names, where gtest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramStartFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
