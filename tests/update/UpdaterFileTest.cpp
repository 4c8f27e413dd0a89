/*
 * Tests downloadUpdater, which fetches an updater and its signature, checks them and leaves a
 * verified file that can be started, and at the end the script that publishes updates. Each
 * download test starts its own server, puts files on it and takes a working source from sourceFor,
 * which it may then alter. Success leaves exactly one file in the directory; a refusal, a stop or
 * a failed write leaves none and gives an error text. The refusals and the stalls are tables run
 * through parameterised tests.
 */
#include "update/UpdaterFile.h"

#include "crypto/CodeSignature.h"

#include "testbed/updater/UpdaterMarker.h"
#include "tests/config/DownloadArea.h"
#include "tests/update/UpdateFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <stop_token>
#include <thread>

namespace {

using namespace std::chrono_literals;
using UpdateFixtures::pkiFile;
using UpdateFixtures::sign;
using UpdateFixtures::testUpdaterBytes;

const QString kName = QStringLiteral("norvane_dov11_v1_mgr_update.exe");

#define ASSERT_STARTED(area) ASSERT_TRUE((area).started()) << (area).failure().toStdString()

// A source that works as it stands, so a test that changes one field knows what caused the
// outcome. It holds only the directory's path, so the QTemporaryDir must outlive the download.
UpdaterSource sourceFor(const DownloadArea& area, const QTemporaryDir& directory) {
    UpdaterSource source;
    source.url = area.downloadBase() + kName;
    source.extraCaFile = DownloadArea::caBundle();
    source.publisherCertificateFile = pkiFile(QStringLiteral("publisher.pem"));
    source.directory = directory.path();
    return source;
}

// Puts up an updater with a matching signature under its name plus ".sig". It also serves as the
// publish step of refusal cases whose fault lies in the address, the cap or the server.
void publish(const DownloadArea& area, const QByteArray& updater) {
    area.putFile(kName, updater);
    area.putFile(kName + QStringLiteral(".sig"), sign(updater));
}

// Includes hidden entries, so a partly written temporary file can't go unnoticed.
QStringList filesIn(const QTemporaryDir& directory) {
    return QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // Fills whole 32-bit words only, so size has to be a multiple of 4.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

TEST(UpdaterFile, SignedUpdaterIsSavedVerifiedAndStartedFromItsDescriptor) {
    DownloadArea area;
    ASSERT_STARTED(area);
    const QByteArray updater = testUpdaterBytes();
    publish(area, updater);
    QTemporaryDir directory;
    // A second directory, so that the updater is saved in one place and run in another. Its marker
    // is then looked for in work.
    QTemporaryDir work;
    UpdaterSource source = sourceFor(area, directory);
    qint64 lastReceived = 0;
    qint64 lastExpected = 0;
    source.progress = [&](qint64 received, qint64 expected) {
        // Strictly greater, starting from 0: a repeated count fails, and so would a first report
        // of 0 bytes.
        EXPECT_GT(received, lastReceived);
        lastReceived = received;
        lastExpected = expected;
    };

    UpdaterDownload download = downloadUpdater(source);

    ASSERT_TRUE(download.updater) << download.error.toStdString();
    EXPECT_TRUE(download.error.isEmpty());
    EXPECT_EQ(lastReceived, updater.size());
    EXPECT_EQ(lastExpected, updater.size());
    // The exact list: neither the signature nor a temporary file may stay beside the updater.
    EXPECT_EQ(filesIn(directory), QStringList{kName});
    EXPECT_EQ(download.updater->path(), directory.filePath(kName));
    QFile saved(directory.filePath(kName));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == updater);
    // Covers both the updater's and the signature's request.
    for (const QVariantMap& request : area.requests()) {
        EXPECT_EQ(request.value(QStringLiteral("userAgent")).toString(),
                  QStringLiteral("AutoUpdateAgent"));
        EXPECT_EQ(request.value(QStringLiteral("cacheControl")).toString(),
                  QStringLiteral("no-cache"));
    }

    // A descriptor of ours that does not close on exec must not reach the updater.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    const QString started = download.updater->start(work.path());
    ::close(inheritable);
    // start() returns an error text, empty when the updater was launched.
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const std::optional<UpdaterMarker> marker = UpdaterMarker::waitFor(work.path());
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->arguments, QStringList{kName});
    // Canonical paths, because the temporary directory may be reached through a symbolic link
    // while the process reports the resolved path.
    EXPECT_EQ(QDir(marker->workingDirectory).canonicalPath(), QDir(work.path()).canonicalPath());
    for (int descriptor : marker->descriptors) {
        EXPECT_LT(descriptor, 3) << "descriptor " << descriptor << " reached the updater";
    }
}

TEST(UpdaterFile, ExistingReadOnlyUpdaterIsReplaced) {
    DownloadArea area;
    ASSERT_STARTED(area);
    const QByteArray updater = testUpdaterBytes();
    publish(area, updater);
    QTemporaryDir directory;
    QFile old(directory.filePath(kName));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an updater of an earlier download");
    old.close();
    // Set after writing and closing. An ordinary user can no longer open this file for writing, so
    // the download has to replace it and not write into it.
    ASSERT_TRUE(old.setPermissions(QFile::ReadOwner));

    const UpdaterDownload download = downloadUpdater(sourceFor(area, directory));

    ASSERT_TRUE(download.updater) << download.error.toStdString();
    EXPECT_EQ(filesIn(directory), QStringList{kName});
    QFile saved(directory.filePath(kName));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == updater);
}

struct RefusalCase {
    const char* name;
    QStringList serverOptions;
    // Puts the files for this case into the area; the updater is given.
    std::function<void(const DownloadArea&, const QByteArray&)> publish;
    std::function<void(UpdaterSource&)> adjust;  // may be empty
    // Only a part of the error text, so a case doesn't depend on the rest of the wording.
    const char* reason;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of RefusalCase.
// Without it a failure would print the struct's raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdaterRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UpdaterRefusal, LeavesNothingBehindAndSaysWhy) {
    const RefusalCase& c = GetParam();
    // Each case has its own server, because the options take effect at its start.
    DownloadArea area(c.serverOptions);
    ASSERT_STARTED(area);
    c.publish(area, testUpdaterBytes());
    QTemporaryDir directory;
    UpdaterSource source = sourceFor(area, directory);
    // Calling an empty std::function throws, and the cases given as {} have nothing to adjust.
    if (c.adjust) {
        c.adjust(source);
    }

    const UpdaterDownload download = downloadUpdater(source);

    EXPECT_FALSE(download.updater);
    EXPECT_TRUE(download.error.contains(QLatin1String(c.reason))) << download.error.toStdString();
    // The reason must be a single line, even where it comes from a library's longer report.
    EXPECT_FALSE(download.error.contains(QLatin1Char('\n')));
    EXPECT_EQ(filesIn(directory), QStringList());
}

// Each case departs from a good download in one respect, and the reason shows that it was refused
// for that and not for something else.
const RefusalCase kRefusals[] = {
    {"Unsigned",
     {},
     [](const DownloadArea& area, const QByteArray& updater) { area.putFile(kName, updater); },
     {},
     "has no signature"},
    {"SignedByAnotherKey",
     {},
     [](const DownloadArea& area, const QByteArray& updater) {
         area.putFile(kName, updater);
         // A well-formed signature that fits the content, made with another certificate of the
         // same PKI. Belonging to the PKI isn't enough; it has to be the publisher's.
         area.putFile(kName + QStringLiteral(".sig"), sign(updater, {QStringLiteral("client")}));
     },
     {},
     "not signed by the publisher"},
    {"TamperedByte",
     {},
     [](const DownloadArea& area, QByteArray updater) {
         // Signed before the byte is changed. The updater is taken by value here, so the change
         // stays in this case's copy.
         area.putFile(kName + QStringLiteral(".sig"), sign(updater));
         // Flips one bit in the middle, for example 0x41 to 0x61, and keeps the size.
         updater[updater.size() / 2] = char(updater[updater.size() / 2] ^ 0x20);
         area.putFile(kName, updater);
     },
     {},
     "does not match its signature"},
    {"Truncated",
     {},
     [](const DownloadArea& area, const QByteArray& updater) {
         // The signature covers the whole updater, while the file lacks its last 4096 bytes. The
         // server delivers the short file in full, so the signature check has to notice.
         area.putFile(kName + QStringLiteral(".sig"), sign(updater));
         area.putFile(kName, updater.left(updater.size() - 4096));
     },
     {},
     "does not match its signature"},
    {"GarbageSignature",
     {},
     [](const DownloadArea& area, const QByteArray& updater) {
         area.putFile(kName, updater);
         // What a server that answers with an error page under the signature's name would deliver.
         area.putFile(kName + QStringLiteral(".sig"), "<html>not found</html>");
     },
     {},
     "not a CMS signature"},
    {"UpdaterMissing",
     {},
     [](const DownloadArea& area, const QByteArray& updater) {
         // The signature is there, so the 404 can only be about the updater.
         area.putFile(kName + QStringLiteral(".sig"), sign(updater));
     },
     {},
     "answered 404"},
    {"LargerThanTheCap",
     {},
     publish,
     [](UpdaterSource& source) { source.maxBytes = 4096; },
     "larger than 4096 bytes"},
    {"PlainHttpAddress",
     {},
     publish,
     [](UpdaterSource& source) {
         // Same host, port and path, so only the scheme can be the ground for refusal.
         source.url.replace(QStringLiteral("https:"), QStringLiteral("http:"));
     },
     "only https"},
    {"UntrustedServerCertificate",
     {QStringLiteral("--certificate"), QStringLiteral("server-selfsigned")},
     publish,
     {},
     "certificate"},
    {"ServerError",
     {QStringLiteral("--mode"), QStringLiteral("error")},
     publish,
     {},
     "answered 500"},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UpdaterRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdaterFile, PlainHttpAddressSendsNothing) {
    DownloadArea area;
    ASSERT_STARTED(area);
    QTemporaryDir directory;
    UpdaterSource source = sourceFor(area, directory);
    source.url.replace(QStringLiteral("https:"), QStringLiteral("http:"));

    // Nothing was published, but that plays no part: the address is refused before a request goes
    // out, as the empty log shows.
    EXPECT_FALSE(downloadUpdater(source).updater);
    EXPECT_TRUE(area.requests().isEmpty());
}

// Stop and Cancel end the download within about a second, whatever the server does.
struct StallCase {
    const char* name;
    QStringList serverOptions;
    bool stopOnFirstBytes;  // else after a moment, while the server says nothing
};

class StalledUpdater : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledUpdater, EndsSoonAfterStopAndLeavesNothing) {
    const StallCase& c = GetParam();
    DownloadArea area(c.serverOptions);
    ASSERT_STARTED(area);
    publish(area, testUpdaterBytes());
    QTemporaryDir directory;
    UpdaterSource source = sourceFor(area, directory);
    std::stop_source stop;
    source.stop = stop.get_token();
    // Stays invalid until started, which below tells a download that was never stopped from one
    // that ended quickly.
    QElapsedTimer sinceStop;
    if (c.stopOnFirstBytes) {
        source.progress = [&](qint64, qint64) {
            // Progress may be reported again after the stop. Restarting the timer then would make
            // the measured time too short.
            if (!stop.stop_requested()) {
                // Started before the stop is requested, so the measured time covers all of the
                // reaction to it.
                sinceStop.start();
                stop.request_stop();
            }
        };
    }
    // Declared after the server, the stop source and the timer that its thread uses, so that it is
    // destroyed, and thereby joined, before them.
    std::jthread stopper;
    if (!c.stopOnFirstBytes) {
        stopper = std::jthread([&] {
            // Stopped once the server holds the request, so the stop meets a running transfer.
            while (area.requests().isEmpty()) {
                std::this_thread::sleep_for(10ms);
            }
            sinceStop.start();
            stop.request_stop();
        });
    }
    const UpdaterDownload download = downloadUpdater(source);
    // Taken before the join, so waiting for the stopper isn't counted. The value is -1 if no stop
    // was ever requested, which the ASSERT_GE below catches.
    const qint64 afterStop = sinceStop.isValid() ? sinceStop.elapsed() : -1;
    if (stopper.joinable()) {
        stopper.join();
    }

    ASSERT_GE(afterStop, 0);
    // In milliseconds, and looser than the second named above, so a busy machine doesn't fail the
    // test.
    EXPECT_LT(afterStop, 3000);
    EXPECT_FALSE(download.updater);
    EXPECT_TRUE(download.error.contains(QLatin1String("cancelled")))
        << download.error.toStdString();
    EXPECT_EQ(filesIn(directory), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledUpdater,
    ::testing::Values(
        StallCase{"ServerNeverAnswers", {QStringLiteral("--mode"), QStringLiteral("hang")}, false},
        StallCase{"ServerTrickles",
                  {QStringLiteral("--mode"), QStringLiteral("slow"), QStringLiteral("--piece"),
                   QStringLiteral("8192")},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// A disk that fills up mid-download: the process may write files of at most a few pieces, so a
// write of the updater comes back short and then fails, as on a full disk.
TEST(UpdaterFile, WriteFailureMidDownloadLeavesNothing) {
    DownloadArea area;  // started first: the server must not inherit the limit
    ASSERT_STARTED(area);
    // 1048576 bytes, about ten times the limit set below. It is never run, so random content will
    // do.
    const QByteArray updater = randomBytes(1 << 20);
    // Signed and published before the limit is set, since signing itself writes the whole content
    // to a file.
    publish(area, updater);
    QTemporaryDir directory;

    // Holds the limit for the life of the object, so it is lifted again however the block is left.
    struct FileSizeLimit {
        rlimit saved{};
        // Going over the limit raises SIGXFSZ, which by default kills the process. With the signal
        // ignored, write fails with an error that the download can handle.
        explicit FileSizeLimit(rlim_t bytes) {
            ::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &saved);
            rlimit limited = saved;
            // Only the soft limit is lowered; an ordinary process could not raise the hard limit
            // again afterwards.
            limited.rlim_cur = bytes;
            ::setrlimit(RLIMIT_FSIZE, &limited);
        }
        // Lifts the limit before giving the signal its default action back, so no write in between
        // can kill the process.
        ~FileSizeLimit() {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::signal(SIGXFSZ, SIG_DFL);
        }
    };
    // Declared outside the block so that the expectations run after the limit has been lifted.
    UpdaterDownload download;
    {
        // 102407 bytes. The odd 7 puts the limit inside a write and not at the end of one: that
        // write saves only part of its data, and the next one fails.
        const FileSizeLimit limit(100 * 1024 + 7);
        download = downloadUpdater(sourceFor(area, directory));
    }

    EXPECT_FALSE(download.updater);
    EXPECT_TRUE(download.error.contains(QLatin1String("cannot save the updater")))
        << download.error.toStdString();
    EXPECT_EQ(filesIn(directory), QStringList());
}

// The demo and other tests publish updates with this script; what it writes must be what the
// program downloads and accepts.
TEST(PublishUpdate, WritesTheVersionTheUpdaterAndItsPublisherSignature) {
    QTemporaryDir root;
    const QString updater =
        qEnvironmentVariable("TM_BINARY_DIR") + QStringLiteral("/bin/test-updater");
    QProcess script;
    // The arguments are, in order, the target directory, the version, the updater to publish and
    // the directory with the PKI's keys.
    script.start(
        qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/testbed/updater/publish-update"),
        {root.path(), QStringLiteral("1.0.24.0"), updater, DownloadArea::pkiDirectory()});
    ASSERT_TRUE(script.waitForFinished(60000) && script.exitCode() == 0)
        << script.readAllStandardError().toStdString();

    QFile version(root.filePath(QStringLiteral("VerIns.ini")));
    ASSERT_TRUE(version.open(QIODevice::ReadOnly));
    EXPECT_EQ(version.readAll(), QByteArray("1.0.24.0"));
    QFile signature(root.filePath(kName + QStringLiteral(".sig")));
    ASSERT_TRUE(signature.open(QIODevice::ReadOnly));
    // The signature check reads the updater through a descriptor and not by name.
    const int fd =
        ::open(QFile::encodeName(root.filePath(kName)).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const QString verified =
        verifyDetachedSignature(fd, signature.readAll(), pkiFile(QStringLiteral("publisher.pem")));
    ::close(fd);
    // An empty text means that the signature was accepted.
    EXPECT_TRUE(verified.isEmpty()) << verified.toStdString();
    // The mask keeps just the owner's execute bit, so the other permissions don't matter here.
    EXPECT_EQ(QFile::permissions(root.filePath(kName)) & QFile::ExeOwner, QFile::ExeOwner);
}

}  // namespace
