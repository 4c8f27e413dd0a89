/*
 * Runs UpdateCheck, automatic and manual, against a local server that holds a signed update, and
 * checks both the verdict and what the user gets to see. The fixture makes the files, publish puts
 * them on the server, and settings points the check at that server and at a temporary directory.
 * Dialogs go to a ScriptedDialogs and page output to a RecordingView, which the tests read
 * afterwards. Tests that need a broken update or server change the published files after publish,
 * or start the server with other options through a derived fixture.
 */
#include "tests/app/FakeTexts.h"
#include "tests/config/DownloadArea.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/WaitUntil.h"
#include "tests/update/UpdateFixtures.h"
#include "update/UpdateCheck.h"

#include <QDir>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr char kOwnVersion[] = "1.0.23.1102";
// Newer than kOwnVersion by its third number, 24 against 23, although its last number falls from
// 1102 to 0.
constexpr char kNewer[] = "1.0.24.0";

// What the page would show, recorded from the check's thread.
class RecordingView : public UpdateView {
public:
    void showSize(const QString& text) override {
        QMutexLocker lock(&mutex_);
        sizes_ << text;
    }
    void showStatus(const QString& text) override {
        QMutexLocker lock(&mutex_);
        statuses_ << text;
    }
    void showProgress(qint64 received, qint64) override {
        QMutexLocker lock(&mutex_);
        received_ = received;
    }
    QStringList sizes() const {
        // The copy is made while the lock is held, so the caller's list can't change under it when
        // the check runs on another thread.
        QMutexLocker lock(&mutex_);
        return sizes_;
    }
    QStringList statuses() const {
        QMutexLocker lock(&mutex_);
        return statuses_;
    }
    qint64 received() const {
        QMutexLocker lock(&mutex_);
        return received_;
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable QMutex mutex_;
    QStringList sizes_;
    QStringList statuses_;
    qint64 received_ = 0;
};

QString text(TextId id) {
    return fakeText(id);
}

class UpdateCheckTest : public ::testing::Test {
public:  // the failure table's steps arrange the fixture from outside
    // The server starts with the member, in the constructor, where a gtest ASSERT can't be used;
    // SetUp therefore checks that it came up.
    explicit UpdateCheckTest(const QStringList& serverOptions = {}) : area(serverOptions) {}

    void SetUp() override {
        ASSERT_TRUE(area.started()) << area.failure().toStdString();
        ASSERT_TRUE(directory.isValid());
        files = UpdateFixtures::publishedUpdate(kNewer);
        ASSERT_FALSE(files.isEmpty());
    }

    // Writes the files afresh from the untouched copies in files. Calling it again thus undoes
    // what an earlier case removed or altered on the server.
    void publish() const {
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            area.putFile(file.key(), file.value());
        }
    }

    UpdateCheckSettings settings() const {
        UpdateCheckSettings s;
        s.ownVersion = QLatin1String(kOwnVersion);
        s.defaultBase = area.downloadBase();
        s.extraCaFile = DownloadArea::caBundle();
        s.publisherCertificateFile = UpdateFixtures::pkiFile(QStringLiteral("publisher.pem"));
        // The path is copied into the callback, while connected below is read through this at the
        // moment of the call, so a test can change it up to the start of the check.
        s.directory = [path = directory.path()] { return std::optional<QString>(path); };
        s.connected = [this] { return connected; };
        return s;
    }

    std::optional<VerifiedUpdater> automatic(Dialogs& shown, UpdateView& shownOnPage) {
        // A new UpdateCheck for each call, so cases that run in one test share no state inside the
        // check. The stop token is shared: after stop.request_stop() later checks of the same test
        // would start out stopped.
        return UpdateCheck(settings(), shownOnPage, shown, text)
            .automatic(QString(), stop.get_token());
    }
    std::optional<VerifiedUpdater> manual(Dialogs& shown, UpdateView& shownOnPage,
                                          const QString& base = QString()) {
        return UpdateCheck(settings(), shownOnPage, shown, text).manual(base, stop.get_token());
    }
    std::optional<VerifiedUpdater> automatic() { return automatic(dialogs, view); }
    std::optional<VerifiedUpdater> manual(const QString& base = QString()) {
        return manual(dialogs, view, base);
    }

    // The names the check left in its directory.
    QStringList leftBehind() const {
        // Hidden entries are listed too, so a temporary file with a dot name counts as left
        // behind.
        return QDir(directory.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    bool updaterRequested() const {
        for (const QVariantMap& request : area.requests()) {
            // Only a GET counts as a download; the manual check may probe for the updater by
            // another method. The path must end in the updater's name, which leaves out the
            // signature, whose path ends in .sig.
            if (request.value(QStringLiteral("method")) == QLatin1String("GET") &&
                request.value(QStringLiteral("path"))
                    .toString()
                    .endsWith(QLatin1String(UpdateFixtures::kUpdater))) {
                return true;
            }
        }
        return false;
    }
    QList<MessageIcon> icons() const {
        QList<MessageIcon> shown;
        for (const auto& message : dialogs.messages()) {
            shown << message.icon;
        }
        return shown;
    }
    static QStringList messageTexts(const ScriptedDialogs& shown) {
        QStringList texts;
        for (const auto& message : shown.messages()) {
            texts << message.text;
        }
        return texts;
    }
    QStringList messageTexts() const { return messageTexts(dialogs); }

    DownloadArea area;
    QTemporaryDir directory;
    ScriptedDialogs dialogs;
    RecordingView view;
    std::stop_source stop;
    bool connected = true;
    QMap<QString, QByteArray> files;
};

// The automatic check succeeds without a single dialog, yet still reports progress to the page.
TEST_F(UpdateCheckTest, AutomaticCheckFetchesANewerUpdaterSilentlyAndVerifiesIt) {
    publish();
    std::optional<VerifiedUpdater> updater = automatic();
    ASSERT_TRUE(updater.has_value());
    EXPECT_TRUE(dialogs.messages().isEmpty());
    EXPECT_EQ(QDir(directory.path()).filePath(QLatin1String(UpdateFixtures::kUpdater)),
              updater->path());
    EXPECT_GT(view.received(), 0);

    const QList<QVariantMap> requests = area.requests();
    ASSERT_FALSE(requests.isEmpty());
    // The version file has to be the first request, since its content decides whether anything
    // else is fetched.
    const QVariantMap& versionFile = requests.first();
    EXPECT_TRUE(versionFile.value(QStringLiteral("path"))
                    .toString()
                    .endsWith(QStringLiteral("/VerIns.ini")));
    EXPECT_EQ(versionFile.value(QStringLiteral("userAgent")), QStringLiteral("AutoUpdateAgent"));
    EXPECT_EQ(versionFile.value(QStringLiteral("cacheControl")), QStringLiteral("no-cache"));
}

// Version files that must never lead to a download; the automatic check tells nobody, and says
// "no update needed" only where the file held something it could compare.
TEST_F(UpdateCheckTest, AutomaticCheckDownloadsNothingUnlessTheVersionIsNewer) {
    struct Case {
        const char* name;
        QByteArray versionFile;
        bool nothingNeededShown;
    };
    // 300 bytes of 0x01 with ".0." put in at offset 10, 303 bytes in all. The marker makes the
    // content comparable, so it is judged not newer and not dropped as unreadable.
    QByteArray binary(300, '\x01');
    binary.insert(10, ".0.");
    // The flag is true for the short contents that hold ".0.". The huge one begins with a newer
    // version and holds ".0." too, but at 8 + 8000 = 8008 bytes it leads to neither a comparison
    // result on the page nor a download.
    const Case cases[] = {
        {"same", kOwnVersion, true},
        {"older", "1.0.22.0", true},
        {"trailing line end", "1.0.24.0\n", true},
        {"binary", binary, true},
        {"no .0.", "1.2.3.4", false},
        {"empty", "", false},
        {"huge", "1.0.24.0" + QByteArray(8000, '0'), false},
    };
    // Published once, before the loop: the cases replace only the version file, so a complete and
    // correctly signed update stays on offer throughout and the version alone holds the check
    // back.
    publish();
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        area.putFile(QLatin1String(UpdateFixtures::kVersionFile), each.versionFile);
        // Hides the fixture's view, so that each case starts with empty lists. The dialogs and the
        // server's request log are shared, so a message or download in one case also fails the
        // ones after it.
        RecordingView view;
        EXPECT_FALSE(automatic(dialogs, view).has_value());
        EXPECT_TRUE(dialogs.messages().isEmpty());
        EXPECT_FALSE(updaterRequested());
        EXPECT_TRUE(leftBehind().isEmpty()) << leftBehind().join(u' ').toStdString();
        if (each.nothingNeededShown) {
            // The whole list is compared: exactly one size and one status, with no "checking"
            // status before them as the manual check shows.
            EXPECT_EQ(view.sizes(), QStringList{text(TextId::UpdateSizeNone)});
            EXPECT_EQ(view.statuses(), QStringList{text(TextId::UpdateStatusReady)});
        } else {
            EXPECT_TRUE(view.sizes().isEmpty());
            EXPECT_TRUE(view.statuses().isEmpty());
        }
    }
}

TEST_F(UpdateCheckTest, ManualCheckAsksFirstAndTellsTheOutcome) {
    publish();
    // No answer is queued here, and the scripted dialogs then agree to the question.
    std::optional<VerifiedUpdater> updater = manual();
    ASSERT_TRUE(updater.has_value());
    EXPECT_EQ(messageTexts(),
              (QStringList{text(TextId::UpdateQuestion), text(TextId::UpdateDownloaded)}));
    EXPECT_EQ(icons(), (QList<MessageIcon>{MessageIcon::Question, MessageIcon::Information}));
    // Whole kilobytes, rounded down: 10000 bytes would show as 9. The expected text has two spaces
    // before KB.
    const qint64 kilobytes = files.value(QLatin1String(UpdateFixtures::kUpdater)).size() / 1024;
    EXPECT_EQ(view.sizes(), QStringList{QStringLiteral("%1  KB").arg(kilobytes)});
    EXPECT_EQ(view.statuses(),
              (QStringList{text(TextId::UpdateStatusChecking), text(TextId::UpdateDownloaded)}));
}

TEST_F(UpdateCheckTest, ManualCheckAnsweredNoDownloadsNothing) {
    publish();
    // Has to be queued before the check starts, as manual() doesn't return until the question has
    // been answered.
    dialogs.queueAnswer(false);
    EXPECT_FALSE(manual().has_value());
    EXPECT_EQ(messageTexts(), QStringList{text(TextId::UpdateQuestion)});
    EXPECT_FALSE(updaterRequested());
    EXPECT_TRUE(leftBehind().isEmpty());
    // Only the last entries are compared, because the check may already have shown others before
    // the answer put the page back.
    EXPECT_EQ(view.sizes().last(), text(TextId::UpdateSizeNone));
    EXPECT_EQ(view.statuses().last(), text(TextId::UpdateStatusReady));
}

// Every way the holder's check can fail: the message, its icon, the status it leaves, and
// nothing saved.
TEST_F(UpdateCheckTest, ManualCheckFailuresAreToldAndLeaveNothing) {
    struct Case {
        const char* name;
        std::function<void(UpdateCheckTest&)> arrange;
        TextId message;
        MessageIcon icon;
        TextId status;
    };
    // Message and status are separate columns because they don't always agree: "up to date" is
    // told in a dialog, but the page goes back to its ready status.
    const Case cases[] = {
        {"not connected", [](UpdateCheckTest& t) { t.connected = false; },
         TextId::UpdateServerUnreachable, MessageIcon::Error, TextId::UpdateServerUnreachable},
        {"no updater to probe",
         [](UpdateCheckTest& t) { t.area.removeFile(QLatin1String(UpdateFixtures::kUpdater)); },
         TextId::UpdateServerUnreachable, MessageIcon::Error, TextId::UpdateServerUnreachable},
        {"up to date",
         [](UpdateCheckTest& t) {
             t.area.putFile(QLatin1String(UpdateFixtures::kVersionFile), kOwnVersion);
         },
         TextId::UpToDate, MessageIcon::Information, TextId::UpdateStatusReady},
        {"no version file",
         [](UpdateCheckTest& t) { t.area.removeFile(QLatin1String(UpdateFixtures::kVersionFile)); },
         TextId::UpdateFailed, MessageIcon::Warning, TextId::UpdateStatusFailed},
        {"huge version file",
         [](UpdateCheckTest& t) {
             // Begins with a newer version and is padded with spaces to 8008 bytes, so it is the
             // size that makes the check fail.
             t.area.putFile(QLatin1String(UpdateFixtures::kVersionFile),
                            QByteArray(kNewer) + QByteArray(8000, ' '));
         },
         TextId::UpdateFailed, MessageIcon::Warning, TextId::UpdateStatusFailed},
        {"version file without .0.",
         [](UpdateCheckTest& t) {
             // Its first number is higher than that of the own version, but without ".0." it is a
             // failure and not an update.
             t.area.putFile(QLatin1String(UpdateFixtures::kVersionFile), "2.1.1.1");
         },
         TextId::UpdateFailed, MessageIcon::Warning, TextId::UpdateStatusFailed},
        {"tampered updater",
         [](UpdateCheckTest& t) {
             // value() returns a copy, so the change below leaves t.files intact for the next
             // publish().
             QByteArray updater = t.files.value(QLatin1String(UpdateFixtures::kUpdater));
             // Flips the lowest bit of the middle byte. The size stays the same, so the signature
             // has to give the change away.
             updater[updater.size() / 2] = char(updater.at(updater.size() / 2) ^ 1);
             t.area.putFile(QLatin1String(UpdateFixtures::kUpdater), updater);
         },
         TextId::UpdateFailed, MessageIcon::Warning, TextId::UpdateStatusFailed},
        {"truncated updater",
         [](UpdateCheckTest& t) {
             const QByteArray updater = t.files.value(QLatin1String(UpdateFixtures::kUpdater));
             // The file on the server is itself shorter by 100 bytes, while the signature
             // published beside it covers the full content.
             t.area.putFile(QLatin1String(UpdateFixtures::kUpdater),
                            updater.left(updater.size() - 100));
         },
         TextId::UpdateFailed, MessageIcon::Warning, TextId::UpdateStatusFailed},
        {"no signature",
         [](UpdateCheckTest& t) { t.area.removeFile(QLatin1String(UpdateFixtures::kSignature)); },
         TextId::UpdateFailed, MessageIcon::Warning, TextId::UpdateStatusFailed},
        {"not a signature",
         [](UpdateCheckTest& t) {
             t.area.putFile(QLatin1String(UpdateFixtures::kSignature), "not a signature");
         },
         TextId::UpdateFailed, MessageIcon::Warning, TextId::UpdateStatusFailed},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The order matters: publish and connected put back what the previous case changed, and
        // only then does arrange break the one thing this case is about.
        publish();
        connected = true;
        each.arrange(*this);
        // Fresh dialogs and page for each case, so last() below can't pick up the outcome of an
        // earlier one.
        ScriptedDialogs shown;
        RecordingView page;
        EXPECT_FALSE(manual(shown, page).has_value());
        const QList<ScriptedDialogs::Message> messages = shown.messages();
        // last() on an empty list is undefined, hence an ASSERT. If it fails it ends the whole
        // test, and the remaining cases don't run.
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_EQ(messages.last().text, text(each.message));
        EXPECT_EQ(messages.last().icon, each.icon);
        ASSERT_FALSE(page.statuses().isEmpty());
        EXPECT_EQ(page.statuses().last(), text(each.status));
        EXPECT_TRUE(leftBehind().isEmpty()) << leftBehind().join(u' ').toStdString();
    }
}

TEST_F(UpdateCheckTest, AnAddressOtherThanHttpsIsNeverAsked) {
    publish();
    QString plain = area.downloadBase();
    // Only the scheme changes; host, port and path still name the running server.
    plain.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    EXPECT_FALSE(manual(plain).has_value());
    // A single message means that the user is told at once, without first being asked about an
    // update.
    EXPECT_EQ(messageTexts(), QStringList{text(TextId::UpdateServerUnreachable)});
    EXPECT_TRUE(area.requests().isEmpty());
}

class BadCertificateUpdateCheckTest : public UpdateCheckTest {
protected:
    // The options reach DownloadArea through the base constructor, because the server is started
    // there and can't be changed later.
    BadCertificateUpdateCheckTest()
        : UpdateCheckTest({QStringLiteral("--certificate"), QStringLiteral("server-selfsigned")}) {}
};

TEST_F(BadCertificateUpdateCheckTest, ADownloadAreaWithABadCertificateIsNotTrusted) {
    publish();
    EXPECT_FALSE(automatic().has_value());
    EXPECT_TRUE(dialogs.messages().isEmpty());
    // Both checks share the fixture's dialogs. The automatic one was silent, so the one message
    // below comes from the manual check.
    EXPECT_FALSE(manual().has_value());
    EXPECT_EQ(messageTexts(), QStringList{text(TextId::UpdateServerUnreachable)});
    // The connection fails during the TLS handshake, before an HTTP request is sent, so the server
    // has none to record.
    EXPECT_TRUE(area.requests().isEmpty());
    EXPECT_TRUE(leftBehind().isEmpty());
}

class StallingUpdateCheckTest : public UpdateCheckTest {
protected:
    // The server sends the body in pieces of 4096 with a pause between them, so a stop arrives
    // while the updater is still incomplete.
    StallingUpdateCheckTest()
        : UpdateCheckTest({QStringLiteral("--mode"), QStringLiteral("slow"),
                           QStringLiteral("--piece"), QStringLiteral("4096"),
                           QStringLiteral("--pause"), QStringLiteral("0.5")}) {}
};

TEST_F(StallingUpdateCheckTest, StopEndsAStallingDownloadWithTheFailureMessage) {
    publish();
    std::optional<VerifiedUpdater> updater;
    // Atomic because the waiting thread reads it while the check's thread writes it. It also ends
    // the wait early if the check finishes without any progress.
    std::atomic<bool> ended = false;
    std::thread check([&] {
        // updater is a plain variable shared by both threads; it may be read only after join(),
        // which orders this write before the read.
        updater = manual();
        ended = true;
    });
    // The first piece of the updater has arrived; the rest trickles.
    EXPECT_TRUE(waitUntil([&] { return view.received() > 0 || ended; }));
    // The wait above is an EXPECT so that this line and the join are reached even when it fails.
    // Leaving the test with a joinable std::thread would terminate the program.
    stop.request_stop();
    check.join();
    EXPECT_FALSE(updater.has_value());
    // The question comes first in a manual check, so the failure is looked for in the last
    // message.
    EXPECT_EQ(messageTexts().last(), text(TextId::UpdateFailed));
    EXPECT_TRUE(leftBehind().isEmpty()) << leftBehind().join(u' ').toStdString();
}

}  // namespace
