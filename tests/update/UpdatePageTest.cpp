/*
 * Drives the update page, and then the whole token manager window, by button clicks and a
 * simulated token, up to the start of the downloaded updater. The fixture publishes a newer signed
 * version on a local server and hands the page settings that point there. The check runs while the
 * page's events are handled, so the tests wait with waitUntil and watch buttons, progress bar and
 * the updaterReady signal. The test updater leaves a marker in its working directory, which proves
 * that it ran and how.
 */
#include "app/CTokenManagerDlg.h"
#include "testbed/updater/UpdaterMarker.h"
#include "tests/app/FakeTexts.h"
#include "tests/config/DownloadArea.h"
#include "tests/pages/QtApplication.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/WaitUntil.h"
#include "tests/token/SimulatedToken.h"
#include "tests/update/UpdateFixtures.h"
#include "update/CUpdate.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// WithQtApplication is the first base, so it is constructed before the fixture's members and
// before the widgets in the test bodies.
class UpdatePageTest : public WithQtApplication, public ::testing::Test {
protected:
    explicit UpdatePageTest(const QStringList& serverOptions = {}) : area(serverOptions) {}

    void SetUp() override {
        ASSERT_TRUE(area.started()) << area.failure().toStdString();
        const QMap<QString, QByteArray> files = UpdateFixtures::publishedUpdate("1.0.24.0");
        ASSERT_FALSE(files.isEmpty());
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            area.putFile(file.key(), file.value());
        }
    }

    UpdateCheckSettings settings() const {
        UpdateCheckSettings s;
        s.ownVersion = QStringLiteral("1.0.23.1102");
        s.defaultBase = area.downloadBase();
        s.extraCaFile = DownloadArea::caBundle();
        s.publisherCertificateFile = UpdateFixtures::pkiFile(QStringLiteral("publisher.pem"));
        s.directory = [path = directory.path()] { return std::optional<QString>(path); };
        s.connected = [] { return true; };
        return s;
    }

    // Finds a button by its object name, which must match the name set in the page: findChild
    // gives null for an unknown name, and the callers use the pointer unchecked.
    QPushButton* button(const CUpdate& page, const char* name) const {
        return page.findChild<QPushButton*>(QLatin1String(name));
    }
    // Update free, Stop and Cancel not: the page is idle.
    void expectIdle(const CUpdate& page) const {
        EXPECT_TRUE(button(page, "updateButton")->isEnabled());
        EXPECT_FALSE(button(page, "stopButton")->isEnabled());
        EXPECT_FALSE(button(page, "cancelButton")->isEnabled());
    }

    // The limit is generous for an updater that should run, since the wait ends as soon as the
    // marker is there. A test that expects no marker passes a short limit, because it sits through
    // all of it.
    std::optional<UpdaterMarker> marker(std::chrono::milliseconds limit = 60s) const {
        return UpdaterMarker::waitFor(directory.path(), limit);
    }

    DownloadArea area;
    QTemporaryDir directory;
    ScriptedDialogs dialogs;
};

TEST_F(UpdatePageTest, UpdateDownloadsAndTheReadyUpdaterStartsOnce) {
    CUpdate page(dialogs, fakeText, settings());
    // Connected before the click; a signal sent earlier would not be counted.
    QSignalSpy ready(&page, &CUpdate::updaterReady);
    expectIdle(page);

    QTest::mouseClick(button(page, "updateButton"), Qt::LeftButton);
    // Looked at before waitUntil runs, so the page has to switch its buttons while handling the
    // click and not only when the download gets going.
    EXPECT_FALSE(button(page, "updateButton")->isEnabled());
    EXPECT_TRUE(button(page, "stopButton")->isEnabled());
    EXPECT_TRUE(button(page, "cancelButton")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return ready.count() == 1; }));
    // The page must already be idle again by the time updaterReady has been seen.
    expectIdle(page);
    EXPECT_EQ(dialogs.messages().last().text, fakeText(TextId::UpdateDownloaded));
    EXPECT_EQ(page.findChild<QProgressBar*>()->value(), 100);

    // The page only announces the updater; this call starts it. In the window the timer makes the
    // call.
    page.startReadyUpdater();
    const std::optional<UpdaterMarker> ran = marker();
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->arguments, QStringList{QLatin1String(UpdateFixtures::kUpdater)});
    EXPECT_EQ(ran->workingDirectory, directory.path());
    // Just standard input, output and error: none of the program's own files or sockets may reach
    // the updater.
    EXPECT_EQ(ran->descriptors, (QList<int>{0, 1, 2}));

    // It was handed over; a second tick starts nothing.
    QFile::remove(QDir(directory.path()).filePath(QLatin1String(UpdaterMarker::kFileName)));
    // The first run's marker has been removed, so a marker found now could come only from a second
    // start.
    page.startReadyUpdater();
    // An absence can't be waited for, so this gives a wrongly started updater half a second to
    // show itself.
    EXPECT_FALSE(marker(500ms).has_value());
}

class StallingUpdatePageTest : public UpdatePageTest {
protected:
    // Makes the server send the body in small pieces with pauses, so the download is still running
    // when Stop is clicked.
    StallingUpdatePageTest()
        : UpdatePageTest({QStringLiteral("--mode"), QStringLiteral("slow"),
                          QStringLiteral("--piece"), QStringLiteral("4096"),
                          QStringLiteral("--pause"), QStringLiteral("0.5")}) {}
};

TEST_F(StallingUpdatePageTest, StopEndsTheStalledDownloadAndFreesThePage) {
    CUpdate page(dialogs, fakeText, settings());
    QSignalSpy ready(&page, &CUpdate::updaterReady);
    QTest::mouseClick(button(page, "updateButton"), Qt::LeftButton);
    auto* progress = page.findChild<QProgressBar*>();
    // A value above 0 shows that part of the updater has arrived, so Stop interrupts a transfer
    // and not just the request for the version file.
    ASSERT_TRUE(waitUntil([&] { return progress->value() > 0; }));

    QTest::mouseClick(button(page, "stopButton"), Qt::LeftButton);
    // Stop and Cancel go off at once, so neither can be clicked twice. Update is enabled only
    // after the download has really ended, which is why the next step waits for it.
    EXPECT_FALSE(button(page, "stopButton")->isEnabled());
    EXPECT_FALSE(button(page, "cancelButton")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return button(page, "updateButton")->isEnabled(); }));
    EXPECT_EQ(dialogs.messages().last().text, fakeText(TextId::UpdateFailed));
    EXPECT_EQ(dialogs.messages().last().icon, MessageIcon::Warning);
    // A stopped download must not announce an updater, or the window would try to start it.
    EXPECT_EQ(ready.count(), 0);
    EXPECT_TRUE(QDir(directory.path()).isEmpty());
}

// The whole way through the window: an insertion's silent check finds the newer version, and the
// window's timer hands over to the verified updater.
TEST_F(UpdatePageTest, AnInsertionFindsTheNewerVersionAndTheWindowStartsTheUpdater) {
    // Created before the window but inserted only later, so that the window sees an insertion and
    // not a token that was there from the start.
    SimulatedToken token;
    token.create(QStringLiteral("WIN00001"), QStringLiteral("12345678"), QStringLiteral("87654321"),
                 3);
    WindowOptions options;
    options.dialogs = &dialogs;
    options.texts = fakeText;
    options.pollInterval = 20ms;
    // The other steps of an insertion are replaced by ones that succeed at once without a server
    // or a token, so the test reaches the update check whatever they would do.
    options.insertionSteps = [](const WindowServices&) {
        InsertionSteps steps;
        steps.downloadConfiguration = [](QString& text, std::stop_token) {
            text = QStringLiteral("[Config]");
            return true;
        };
        steps.applyConfiguration = [](const QString&) { return 0; };
        steps.synchroniseToken = [](std::stop_token) {};
        steps.networkConnected = [] { return true; };
        return steps;
    };
    // Says no, while the update settings say connected: the silent check goes by its own setting
    // and has to run all the same.
    options.downloadAreaReachable = [](std::stop_token) { return false; };
    options.downloadBase = area.downloadBase();
    options.update = settings();
    CTokenManagerDlg window(options);
    // The token may be inserted only once the watch runs; before that the insertion could be
    // missed.
    ASSERT_TRUE(waitUntil([&] { return window.tokenWatchStarted(); }));

    token.insert(QStringLiteral("WIN00001"));
    // The window's thread downloads nothing but starts the updater: it must keep running.
    ASSERT_TRUE(waitUntil([&] {
        return QFile::exists(
            QDir(directory.path()).filePath(QLatin1String(UpdaterMarker::kFileName)));
    }));
    // Called only now that the file exists, so that the wait above has kept the window's timer
    // going until the updater was started.
    const std::optional<UpdaterMarker> ran = marker();
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(ran->arguments, QStringList{QLatin1String(UpdateFixtures::kUpdater)});
    // From insertion to start the user is shown no dialog.
    EXPECT_TRUE(dialogs.messages().isEmpty());
    window.done(QDialog::Rejected);
}

}  // namespace
