#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class CBitmapPicture;
#ifdef TM_HAVE_WEBENGINE
class QWebEngineView;
#endif

// The home page (dialog 138): the program's picture, or the web page the authority names.
// Without a browser component the picture stays, and a click on it opens the page in the
// holder's own browser.
class CAbout : public QWidget {
    Q_OBJECT
public:
    explicit CAbout(QWidget* parent = nullptr);

    // Shows the address on the home page, or keeps the picture when the address cannot be
    // reached. An empty address, or one that is not a web address, changes nothing. Never waits
    // on the network.
    void showAboutUrl(const QString& aboutUrl);

    CBitmapPicture* picture() const { return picture_; }
    // The address the page stands for; empty when none was shown.
    QString address() const { return url_.toString(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
#ifdef TM_HAVE_WEBENGINE
    void showBrowser(bool reachable);
    QWebEngineView* browser_ = nullptr;  // made for the first address, not before
#endif
    CBitmapPicture* picture_;
    QUrl url_;  // the web address taken up last; empty until one is
};
