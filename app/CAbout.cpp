/*
 * Switches the home page between its picture and an embedded browser on two separate answers:
 * whether the address answered a check made on a worker, and whether the browser loaded the page.
 * Taking up an address starts both, and they may finish in either order. Each callback stores its
 * own answer and has the choice made again, so the browser shows only once both are yes.
 */
#include "app/CAbout.h"

#include "app/AboutBrowser.h"
#include "app/BrowserCertificates.h"
#include "app/BrowserPolicy.h"
#include "app/NetworkConnection.h"
#include "app/WebAddress.h"
#include "platform/HttpDownload.h"
#include "platform/Worker.h"
#include "settings/DeploymentSettings.h"
#include "ui/CBitmapPicture.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>

HomePageChecks HomePageChecks::installed() {
    return {&NetworkConnection::available, [] { return DeploymentSettings::installed().caFile; }};
}

CAbout::CAbout(QWidget* parent, HomePageChecks checks)
    : QWidget(parent), checks_(std::move(checks)), picture_(new CBitmapPicture(this)) {
    picture_->setPicture(QStringLiteral("bitmap-2019"));
    picture_->installEventFilter(this);
}

// Defined here because the header only declares AboutBrowser, and destroying the unique_ptr needs
// the complete type.
CAbout::~CAbout() = default;

QWidget* CAbout::browser() const {
    return browser_ ? browser_->widget() : nullptr;
}

void CAbout::resizeEvent(QResizeEvent*) {
    picture_->setGeometry(rect());
    if (browser_) {
        browser_->widget()->setGeometry(rect());
    }
}

void CAbout::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();  // the home page keeps the window open on Escape
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CAbout::eventFilter(QObject* watched, QEvent* event) {
    // Until an address is taken up, url_ is empty and the click goes on to the picture as usual. A
    // click that opens the address is consumed.
    if (watched == picture_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !url_.isEmpty()) {
        QDesktopServices::openUrl(url_);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CAbout::showAboutUrl(const QString& aboutUrl) {
    // An address the page would not open is not taken up either: no hint, no hand cursor.
    const auto url = WebAddress::forBrowser(aboutUrl);
    if (!url) {
        return;
    }
    url_ = *url;
    picture_->setToolTip(url_.toDisplayString());
    picture_->setCursor(Qt::PointingHandCursor);
    if (checks_.connected()) {
        makeBrowser();
        if (browser_) {
            // Both answers are cleared before the load: a yes left from the previous address would
            // show the browser before the new page has arrived.
            reachable_ = loaded_ = Answer::Unknown;
            showPictureOrBrowser();
            browser_->load(url_);
        }
    }
    // The address check runs on a worker, so the window never waits on the network. Without a
    // connection it changes nothing.
    enum Outcome { Reachable = 0, Unreachable = 1, NotConnected = 2 };
    // The job works on copies of the address, the connection check and the CA file name, so it
    // reads no member of the widget from the worker's thread.
    Worker::runDetached(
        [address = url_.toString(), connected = checks_.connected,
         caFile = checks_.caFile()](std::stop_token stop) {
            if (!connected()) {
                return WorkResult{NotConnected, QString()};
            }
            HttpRequest request;
            request.url = address;
            request.userAgent = QByteArrayLiteral("AutoUpdateAgent");
            request.extraCaFile = caFile;
            request.headersOnly = true;
            request.stop = stop;
            return WorkResult{HttpDownload::get(request).answered ? Reachable : Unreachable,
                              QString()};
        },
        this,
        [this](const WorkResult& result) {
            if (result.code == Reachable || result.code == Unreachable) {
                reachable_ = result.code == Reachable ? Answer::Yes : Answer::No;
                showPictureOrBrowser();
            }
        });
}

void CAbout::makeBrowser() {
    if (browser_) {
        return;
    }
    AboutBrowserOptions options;
    // The function reads url_ at each request, so a browser made for the first address judges
    // links by the host of the latest one.
    options.navigation = [this](const QUrl& target, BrowserPolicy::Frame frame, bool userAction) {
        return BrowserPolicy::forNavigation(url_, target, frame, userAction);
    };
    options.openOutside = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    options.trustsCertificate = [this](const QList<QByteArray>& chain, const QString& host) {
        return BrowserCertificates::deploymentTrusts(chain, host, checks_.caFile());
    };
    options.loaded = [this](bool ok) {
        loaded_ = ok ? Answer::Yes : Answer::No;
        showPictureOrBrowser();
    };
    browser_ = makeAboutBrowser(std::move(options), this);
    if (browser_) {
        browser_->widget()->setGeometry(rect());
        browser_->widget()->hide();
    }
}

// The browser shows only a page that has loaded from an address that answers; otherwise the
// picture stays, and a click on it still opens the address outside.
void CAbout::showPictureOrBrowser() {
    // With the address answering and the load still unknown, the picture stays; loaded(true) then
    // brings up the browser. A later loaded(false), as when the drawing process ends, brings the
    // picture back.
    const bool page = browser_ && reachable_ == Answer::Yes && loaded_ == Answer::Yes;
    picture_->setEnabled(!page);
    picture_->setVisible(!page);
    if (browser_) {
        browser_->widget()->setVisible(page);
    }
}
