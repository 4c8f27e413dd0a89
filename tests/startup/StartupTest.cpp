// The program's start as the holder meets it: real processes on a virtual X display.
#include "tests/testbed/TestbedTools.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kInstallMessage = QStringLiteral("Please install middleware of Norvane Token v1");

QString binaryDir() {
    return qEnvironmentVariable("TM_BINARY_DIR");
}

QProcessEnvironment environmentOn(const QString& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    return env;
}

// Whether an X client can connect to the display now.
bool acceptsConnection(const QString& display) {
    QProcess client;
    client.setProcessEnvironment(environmentOn(display));
    client.start(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")});
    return client.waitForFinished(10000) && client.exitStatus() == QProcess::NormalExit &&
           client.exitCode() == 0;
}

// One Xvfb for the whole test program. It picks a free display itself (-displayfd) and keeps its
// state when its last client leaves (-noreset): a resetting server refuses the clients that
// connect meanwhile, and between two starts of the program the last client leaves often. The
// display is ready once a client has connected to it.
class VirtualDisplay {
public:
    VirtualDisplay() {
        server_.setProgram(QStringLiteral("Xvfb"));
        server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                              QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("1024x768x24")});
        server_.start();
        const QDeadlineTimer deadline(60000);
        while (!server_.canReadLine() && server_.waitForReadyRead(int(deadline.remainingTime()))) {
        }
        if (!server_.canReadLine()) {
            failure_ = QStringLiteral("Xvfb reported no display: ") +
                       QString::fromLocal8Bit(server_.readAllStandardError());
            return;
        }
        const QString name =
            QStringLiteral(":") + QString::fromLatin1(server_.readLine().trimmed());
        while (!acceptsConnection(name)) {
            if (deadline.hasExpired() || server_.state() == QProcess::NotRunning) {
                failure_ = QStringLiteral("display %1 took no connection").arg(name);
                return;
            }
            QThread::msleep(50);
        }
        name_ = name;
    }
    ~VirtualDisplay() {
        server_.terminate();
        server_.waitForFinished(5000);
    }
    QString name() const { return name_; }
    // Why name() is empty.
    QString failure() const { return failure_; }

private:
    QProcess server_;
    QString name_;
    QString failure_;
};

QStringList findWindows(const QString& display, const QString& title) {
    QProcess search;
    search.setProcessEnvironment(environmentOn(display));
    search.start(
        QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
         QStringLiteral("^") + QRegularExpression::escape(title) + QStringLiteral("$")});
    search.waitForFinished(10000);
    return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

QString waitForWindow(const QString& display, const QString& title, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QStringList windows = findWindows(display, title);
        if (!windows.isEmpty()) {
            return windows.first();
        }
        QThread::msleep(100);
    }
    return QString();
}

void sendKey(const QString& display, const QString& window, const QString& key) {
    QProcess xdotool;
    xdotool.setProcessEnvironment(environmentOn(display));
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                   QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
    xdotool.waitForFinished(10000);
}

class StartupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = new VirtualDisplay; }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(display_->name().isEmpty()) << display_->failure().toStdString();
        ASSERT_TRUE(work_.isValid());
        const ProgramRun install =
            runProgram(testbedCaScript(QStringLiteral("write-install")),
                       {work_.filePath(QStringLiteral("install")), QStringLiteral("--service-host"),
                        QStringLiteral("127.0.0.1:9"), QStringLiteral("--download-host"),
                        QStringLiteral("127.0.0.1:9"), QStringLiteral("--lang-dir"),
                        binaryDir() + QStringLiteral("/lang")});
        ASSERT_EQ(install.exitCode, 0) << install.err.toStdString();
        QDir().mkpath(work_.filePath(QStringLiteral("store")));
        QDir().mkpath(work_.filePath(QStringLiteral("home")));
    }

    // The program with the testbed's environment; `withModule` false hides the vendor module.
    QProcess* start(const QString& productSettings, bool withModule = true) {
        auto* process = new QProcess;
        processes_.emplace_back(process);
        QProcessEnvironment env = environmentOn(display_->name());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), work_.filePath(QStringLiteral("home")));
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        env.insert(QStringLiteral("NORVANE_TM_SETTINGS"), productSettings);
        env.insert(QStringLiteral("NORVANE_SIM_STORE"), work_.filePath(QStringLiteral("store")));
        env.insert(QStringLiteral("LD_LIBRARY_PATH"),
                   withModule ? binaryDir() + QStringLiteral("/lib") : work_.path());
        process->setProcessEnvironment(env);
        // Output goes to files: a pipe nobody reads while the test waits could stall the program.
        const QString log = work_.filePath(QStringLiteral("run-%1").arg(processes_.size()));
        process->setStandardOutputFile(log + QStringLiteral(".out"));
        process->setStandardErrorFile(log + QStringLiteral(".err"));
        process->setProperty("log", log + QStringLiteral(".err"));
        process->start(binaryDir() + QStringLiteral("/bin/norvane_dov11_v1_mgr"), {});
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    static QString errorOutput(QProcess* process) {
        QFile file(process->property("log").toString());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // What the test knows of a run that did not do what it should.
    static std::string describe(QProcess* process) {
        return QStringLiteral("state %1, exit %2, stderr: %3")
            .arg(process->state())
            .arg(process->exitCode())
            .arg(errorOutput(process))
            .toStdString();
    }

    QString installedSettings() const {
        return work_.filePath(QStringLiteral("install/product.ini"));
    }

    QString settingsWithoutPath() {
        const QString path = work_.filePath(QStringLiteral("no-path.ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nInstallLanguageId=1033\n");
        return path;
    }

    // A start-up message shows with the program's name as caption; OK ends the program with
    // the exit code given, and standard error says why.
    void expectMessage(QProcess* process, int exitCode, const QString& reason) {
        const QString box = waitForWindow(display_->name(), QStringLiteral("norvane_dov11_v1_mgr"));
        ASSERT_FALSE(box.isEmpty()) << "no message box; " << describe(process);
        EXPECT_TRUE(findWindows(display_->name(), kMainCaption).isEmpty());
        sendKey(display_->name(), box, QStringLiteral("Return"));
        ASSERT_TRUE(process->waitForFinished(15000));
        EXPECT_EQ(process->exitCode(), exitCode);
        EXPECT_TRUE(errorOutput(process).contains(reason)) << describe(process);
    }

    void expectInstallMessage(QProcess* process) { expectMessage(process, 1, kInstallMessage); }

    static inline const QString kMainCaption = QStringLiteral("Norvane Token Manager v1.0");
    static inline VirtualDisplay* display_ = nullptr;
    QTemporaryDir work_;
    std::vector<std::unique_ptr<QProcess>> processes_;

    void TearDown() override {
        static const QRegularExpression sanitizerReport(
            QStringLiteral("ERROR: \\w+Sanitizer|runtime error:"));
        for (auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            // In a sanitizer build, a leak or a memory error of the program shows only in its
            // output: its exit code is not looked at in every case.
            const QString output = errorOutput(process.get());
            EXPECT_FALSE(output.contains(sanitizerReport)) << output.toStdString();
        }
    }
};

TEST_F(StartupTest, MissingModuleShowsTheInstallMessage) {
    expectInstallMessage(start(installedSettings(), false));
}

TEST_F(StartupTest, EmptyInstallPathShowsTheInstallMessage) {
    expectInstallMessage(start(settingsWithoutPath()));
}

TEST_F(StartupTest, SecondCopyEndsSilentlyAndANewStartWorksAfterTheFirstEnded) {
    QProcess* first = start(installedSettings());
    const QString window = waitForWindow(display_->name(), kMainCaption);
    ASSERT_FALSE(window.isEmpty()) << "the main window did not open; " << describe(first);

    QProcess* second = start(installedSettings());
    ASSERT_TRUE(second->waitForFinished(15000)) << describe(second);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_FALSE(errorOutput(second).contains(kInstallMessage));
    EXPECT_EQ(findWindows(display_->name(), kMainCaption).size(), 1);

    sendKey(display_->name(), window, QStringLiteral("Escape"));
    ASSERT_TRUE(first->waitForFinished(15000)) << describe(first);

    QProcess* third = start(installedSettings());
    EXPECT_FALSE(waitForWindow(display_->name(), kMainCaption).isEmpty()) << describe(third);
    EXPECT_EQ(third->state(), QProcess::Running);
}

// Deployment settings the program cannot use, or that others could have changed, end the start
// with one message naming the file and what is wrong, and no window with empty pages. Product
// settings others could change give no install path: the installation message.
TEST_F(StartupTest, UnusableOrUnprotectedSettingsEndTheStartWithTheirReason) {
    struct Case {
        const char* what;
        const char* file;  // in the install directory
        QByteArray removedLine;
        QFile::Permissions permissions;
        int exitCode;
        const char* reason;  // on standard error; the install directory is put before "/"
    };
    const QFile::Permissions readable =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const Case cases[] = {
        {"deployment.ini without a required value", "deployment.ini", "clientSecret=", readable, 2,
         "/deployment.ini: keys/clientSecret missing"},
        {"deployment.ini its group can write",
         "deployment.ini",
         {},
         readable | QFile::WriteGroup,
         2,
         "/deployment.ini can be written by others"},
        {"CA file others can write",
         "pki/ca-bundle.pem",
         {},
         readable | QFile::WriteOther,
         2,
         "/pki/ca-bundle.pem can be written by others"},
        {"product settings others can write",
         "product.ini",
         {},
         readable | QFile::WriteOther,
         1,
         nullptr},
    };
    const QString installDir = work_.filePath(QStringLiteral("install"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile file(installDir + QLatin1Char('/') + QLatin1String(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray original = file.readAll();
        if (!c.removedLine.isEmpty()) {
            QByteArrayList lines = original.split('\n');
            lines.removeIf([&](const QByteArray& line) { return line.startsWith(c.removedLine); });
            ASSERT_TRUE(file.resize(0));
            file.write(lines.join('\n'));
        }
        file.close();
        ASSERT_TRUE(file.setPermissions(c.permissions));

        expectMessage(start(installedSettings()), c.exitCode,
                      c.reason ? installDir + QLatin1String(c.reason) : kInstallMessage);

        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(original);
        file.close();
        ASSERT_TRUE(file.setPermissions(readable));
    }
}

// An installed package links deployment.ini to the deployer's file; before it is written, the
// message names that file.
TEST_F(StartupTest, MissingDeploymentFileIsNamed) {
    const QString installed = work_.filePath(QStringLiteral("install/deployment.ini"));
    const QString deployers = work_.filePath(QStringLiteral("etc/deployment.ini"));
    ASSERT_TRUE(QFile::remove(installed));
    ASSERT_TRUE(QFile::link(deployers, installed));
    expectMessage(start(installedSettings()), 2, deployers + QStringLiteral(" does not exist"));
}

// A process that is not dumpable leaves no core dump and cannot be traced or read by other
// processes of its user; the kernel shows it by giving the files of its /proc entry to root. The
// program runs as an account other than root, so that the owner tells.
TEST(StartupProcess, ProgramIsNotDumpable) {
    const uid_t account = ::geteuid() == 0 ? 65534 : ::geteuid();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString home = work.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chmod(QFile::encodeName(work.path()).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), account, gid_t(-1)), 0);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without a module it stops at the installation message, which waits for the holder.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("XDG_CACHE_HOME"));
    env.insert(QStringLiteral("NORVANE_TM_SETTINGS"), work.filePath(QStringLiteral("none.ini")));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), work.path());
    program.setProcessEnvironment(env);
    const QString log = work.filePath(QStringLiteral("run.err"));
    program.setStandardErrorFile(log);
    program.setChildProcessModifier([account] {
        if (account != ::geteuid() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0)) {
            ::_exit(127);
        }
    });
    program.start(binaryDir() + QStringLiteral("/bin/norvane_dov11_v1_mgr"), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    // The message is written after the start-up has begun; by then the process has made itself
    // not dumpable, or never will.
    QElapsedTimer timer;
    timer.start();
    QFile err(log);
    while (!(err.open(QIODevice::ReadOnly) && err.readAll().contains(kInstallMessage.toUtf8()))) {
        err.close();
        ASSERT_LT(timer.elapsed(), 60000) << "the program did not get to its message";
        ASSERT_EQ(program.state(), QProcess::Running);
        QThread::msleep(50);
    }
    const QByteArray statusFile = "/proc/" + QByteArray::number(program.processId()) + "/status";
    QFile status(QFile::decodeName(statusFile));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    EXPECT_TRUE(status.readAll().contains("\nUid:\t" + QByteArray::number(account) + '\t'))
        << "the program runs as the chosen account";
    struct stat info {};
    ASSERT_EQ(::stat(statusFile.constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "the program's /proc files still belong to its own account";

    program.kill();
    program.waitForFinished(5000);
}

}  // namespace
