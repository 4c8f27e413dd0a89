#include "app/CAbout.h"

#include "app/NetworkConnection.h"
#include "app/WebAddress.h"
#include "ui/CBitmapPicture.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>

#ifdef TM_HAVE_WEBENGINE
#include "platform/HttpDownload.h"
#include "platform/Worker.h"
#include "settings/DeploymentSettings.h"

#include <QWebEngineView>
#endif

CAbout::CAbout(QWidget* parent) : QWidget(parent), picture_(new CBitmapPicture(this)) {
    picture_->setPicture(QStringLiteral("bitmap-2019"));
    picture_->installEventFilter(this);
}

void CAbout::resizeEvent(QResizeEvent*) {
    picture_->setGeometry(rect());
#ifdef TM_HAVE_WEBENGINE
    if (browser_ != nullptr) {
        browser_->setGeometry(rect());
    }
#endif
}

void CAbout::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();  // the home page keeps the window open on Escape
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CAbout::eventFilter(QObject* watched, QEvent* event) {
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
#ifdef TM_HAVE_WEBENGINE
    if (browser_ == nullptr) {
        browser_ = new QWebEngineView(this);
        browser_->setGeometry(rect());
        browser_->hide();
    }
    if (NetworkConnection::available()) {
        browser_->hide();
        browser_->load(url_);
    }
    // The address check runs on a worker, so the window never waits on the network. Without a
    // connection it changes nothing.
    enum Outcome { Reachable = 0, Unreachable = 1, NotConnected = 2 };
    Worker::runDetached(
        [address = url_.toString()](std::stop_token stop) {
            if (!NetworkConnection::available()) {
                return WorkResult{NotConnected, QString()};
            }
            HttpRequest request;
            request.url = address;
            request.userAgent = QByteArrayLiteral("AutoUpdateAgent");
            request.extraCaFile = DeploymentSettings::installed().caFile;
            request.headersOnly = true;
            request.stop = stop;
            return WorkResult{HttpDownload::get(request).answered ? Reachable : Unreachable,
                              QString()};
        },
        this,
        [this](const WorkResult& result) {
            if (result.code == Reachable || result.code == Unreachable) {
                showBrowser(result.code == Reachable);
            }
        });
#endif
}

#ifdef TM_HAVE_WEBENGINE
void CAbout::showBrowser(bool reachable) {
    picture_->setEnabled(!reachable);
    picture_->setVisible(!reachable);
    browser_->setVisible(reachable);
}
#endif
