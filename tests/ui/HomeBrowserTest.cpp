// The home page's embedded browser on the testbed: pages the download area serves, over HTTPS with
// the test PKI as the deployment's CA file.
#include "app/CAbout.h"
#include "tests/config/DownloadArea.h"
#include "tests/pages/QtApplication.h"
#include "tests/support/WaitUntil.h"
#include "tests/ui/OpenedUrls.h"
#include "ui/CBitmapPicture.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace {

class LoadCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;

public slots:
    void add() { ++count; }
};

// The page of most tests: a link across its top to another host, one to a file, one to a
// download, and scripts that would show dialogs if the browser let them.
const char kHomePage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>home</title>
<style>body { margin: 0 } a { display: block; height: 40px }</style></head>
<body>
<a id="outside" href="https://news.example.test/today">news</a>
<a id="file" href="file:///etc/passwd">file</a>
<a id="download" href="bundle.bin">download</a>
<a id="inside" href="second.html">second</a>
<script>
alert("alert");
confirm("confirm");
addEventListener("mousemove", () => { document.title = "home, pointer seen"; });
</script>
</body></html>)";

class HomeBrowserTest : public WithQtApplication, public ::testing::Test {
protected:
    void SetUp() override {
        // The engine runs its sandbox, which it cannot do for root; a test run as root switches
        // it off for its own process, as whoever starts the program may.
        if (::geteuid() == 0) {
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        }
        // Cameras the page could ask for, so that asking is what it is refused.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--use-fake-device-for-media-stream");
        // Whatever the browser might keep would land here.
        qputenv("HOME", QFile::encodeName(home.path()));
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            qunsetenv(variable);
        }
        ASSERT_TRUE(area.started()) << area.failure().toStdString();
        area.putFile(QStringLiteral("home.html"), kHomePage);
        area.putFile(QStringLiteral("second.html"),
                     "<!doctype html><html><head><title>second</title></head></html>");
        area.putFile(QStringLiteral("bundle.bin"), QByteArray(4096, 'x'));
    }

    std::unique_ptr<CAbout> homePage(bool connected = true) {
        HomePageChecks checks;
        checks.connected = [connected] { return connected; };
        checks.caFile = [] { return DownloadArea::caBundle(); };
        auto page = std::make_unique<CAbout>(nullptr, checks);
        page->resize(420, 280);
        page->show();
        return page;
    }

    QString address(const char* name) const {
        return area.downloadBase() + QString::fromLatin1(name);
    }

    // What the browser shows, read through its properties: the test does not link the engine,
    // so that it loads the module as the program does.
    static QString title(const CAbout& page) {
        return page.browser() ? page.browser()->property("title").toString() : QString();
    }
    static QUrl url(const CAbout& page) { return page.browser()->property("url").toUrl(); }

    // Clicks the page where the link of the given number (from the top) is, as the holder
    // would: the pointer moves there first, and the button stays down for a moment. A page takes
    // input only once it is drawn, so the pointer first moves until the page has seen it.
    static void clickLink(const CAbout& page, int link) {
        QWidget* target = page.browser()->focusProxy();
        ASSERT_NE(target, nullptr);
        int step = 0;
        ASSERT_TRUE(waitUntil([&] {
            QTest::mouseMove(target, QPoint(5 + ++step % 2, 5));
            QTest::qWait(50);
            return title(page) == QStringLiteral("home, pointer seen");
        }));
        const QPoint where(20, 20 + 40 * link);
        QTest::mouseMove(target, where);
        QTest::mousePress(target, Qt::LeftButton, {}, where);
        QTest::mouseRelease(target, Qt::LeftButton, {}, where, 50);
    }

    static bool pageShown(const CAbout& page) {
        return page.browser() != nullptr && page.browser()->isVisible() &&
               !page.picture()->isVisible();
    }

    QTemporaryDir home;
    DownloadArea area;
    OpenedUrls opened;
};

TEST_F(HomeBrowserTest, ShowsTheServedPageOverThePictureWithoutDialogs) {
    auto page = homePage();
    EXPECT_EQ(page->browser(), nullptr);  // made for the first address, not before
    page->showAboutUrl(address("home.html"));
    ASSERT_TRUE(waitUntil([&] { return pageShown(*page); }));
    EXPECT_FALSE(page->picture()->isEnabled());
    EXPECT_EQ(title(*page), QStringLiteral("home"));
    for (QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(window->isVisible() && qobject_cast<QDialog*>(window) != nullptr)
            << window->metaObject()->className();
    }
    // A link on the same host opens in the page.
    clickLink(*page, 3);
    ASSERT_TRUE(waitUntil([&] { return title(*page) == QStringLiteral("second"); }));
    EXPECT_TRUE(pageShown(*page));
    EXPECT_TRUE(opened.urls.isEmpty());
}

TEST_F(HomeBrowserTest, ALinkToAnotherHostOpensOutsideAndTheOthersNowhere) {
    auto page = homePage();
    page->showAboutUrl(address("home.html"));
    ASSERT_TRUE(waitUntil([&] { return pageShown(*page); }));
    clickLink(*page, 0);
    ASSERT_TRUE(waitUntil([&] { return !opened.urls.isEmpty(); }));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(QStringLiteral("https://news.example.test/today"))});

    // Neither the file nor the download go anywhere: the page stays as it is.
    clickLink(*page, 1);
    clickLink(*page, 2);
    QTest::qWait(1500);
    EXPECT_EQ(url(*page), QUrl(address("home.html")));
    EXPECT_EQ(opened.urls.size(), 1);
    EXPECT_TRUE(pageShown(*page));
    // The download was asked for, and refused: nothing downloaded, nothing kept. The engine
    // opens the user's certificate database (~/.pki/nssdb, made empty when missing), which holds
    // nothing of the page.
    ASSERT_TRUE(waitUntil([&] {
        const auto requests = area.requests();
        return std::any_of(requests.begin(), requests.end(), [](const QVariantMap& request) {
            return request.value(QStringLiteral("path"))
                .toString()
                .endsWith(QStringLiteral("bundle.bin"));
        });
    }));
    QTest::qWait(500);
    QStringList kept;
    for (QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString file = it.next();
        if (!file.startsWith(home.filePath(QStringLiteral(".pki/nssdb/")))) {
            kept << file;
        }
    }
    EXPECT_TRUE(kept.isEmpty()) << kept.join(QLatin1Char(' ')).toStdString();
}

TEST_F(HomeBrowserTest, RefusesEveryPermissionThePageAsksFor) {
    area.putFile(QStringLiteral("asks.html"), R"(<!doctype html><html><head><title>asking</title>
<script>
const answers = {};
const note = (name, value) => {
    answers[name] = value;
    if (Object.keys(answers).length == 3)
        document.title = ["notifications", "location", "camera"].map(k => answers[k]).join(" ");
};
Notification.requestPermission().then(r => note("notifications", r));
navigator.geolocation.getCurrentPosition(() => note("location", "granted"),
                                         e => note("location", "denied " + e.code));
navigator.mediaDevices.getUserMedia({video: true, audio: true})
    .then(() => note("camera", "granted"), e => note("camera", e.name));
</script></head></html>)");
    auto page = homePage();
    page->showAboutUrl(address("asks.html"));
    ASSERT_TRUE(waitUntil([&] { return title(*page).contains(QLatin1Char(' ')); }));
    EXPECT_EQ(title(*page), QStringLiteral("denied denied 1 NotAllowedError"));
}

TEST_F(HomeBrowserTest, APageThatFailsToLoadLeavesThePicture) {
    struct Case {
        const char* name;
        QStringList serverOptions;
    };
    const Case cases[] = {
        {"connection closed", {QStringLiteral("--mode"), QStringLiteral("fail")}},
        {"certificate for another host",
         {QStringLiteral("--certificate"), QStringLiteral("server-wronghost")}},
    };
    for (const auto& c : cases) {
        DownloadArea failing(c.serverOptions);
        ASSERT_TRUE(failing.started()) << failing.failure().toStdString();
        failing.putFile(QStringLiteral("home.html"), kHomePage);
        auto page = homePage();
        LoadCounter loads;
        page->showAboutUrl(failing.downloadBase() + QStringLiteral("home.html"));
        ASSERT_NE(page->browser(), nullptr);
        QObject::connect(page->browser(), SIGNAL(loadFinished(bool)), &loads, SLOT(add()));
        ASSERT_TRUE(waitUntil([&] { return loads.count > 0; })) << c.name;
        QTest::qWait(500);  // the address check ends as well
        EXPECT_TRUE(page->picture()->isVisible()) << c.name;
        EXPECT_TRUE(page->picture()->isEnabled()) << c.name;
        EXPECT_FALSE(page->browser()->isVisible()) << c.name;
    }
}

TEST_F(HomeBrowserTest, WithoutANetworkNoBrowserIsMadeAndThePictureStays) {
    auto page = homePage(false);
    page->showAboutUrl(address("home.html"));
    QTest::qWait(1000);
    EXPECT_EQ(page->browser(), nullptr);
    EXPECT_TRUE(page->picture()->isVisible());
    EXPECT_TRUE(area.requests().isEmpty());
    // The picture still opens the address outside.
    QTest::mouseClick(page->picture(), Qt::LeftButton);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(address("home.html"))});
}

TEST_F(HomeBrowserTest, AddressesThatAreNotWebPagesNeverLoad) {
    auto page = homePage();
    for (const char* refused :
         {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,<title>x</title>"}) {
        page->showAboutUrl(QString::fromLatin1(refused));
    }
    EXPECT_EQ(page->browser(), nullptr);
    // Nor can a page of the home host take the browser there.
    area.putFile(QStringLiteral("moves.html"), R"(<!doctype html><html><head><title>moves</title>
<script>setTimeout(() => { location.href = "file:///etc/passwd"; }, 100);</script>
</head><body><iframe src="file:///etc/hostname"></iframe></body></html>)");
    page->showAboutUrl(address("moves.html"));
    ASSERT_TRUE(waitUntil([&] { return pageShown(*page); }));
    QTest::qWait(1500);
    EXPECT_EQ(url(*page), QUrl(address("moves.html")));
    EXPECT_TRUE(pageShown(*page));
    EXPECT_TRUE(opened.urls.isEmpty());
}

}  // namespace

#include "HomeBrowserTest.moc"
