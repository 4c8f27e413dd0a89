#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class AboutBrowser;
class CBitmapPicture;

// What the home page learns about the machine and the deployment; the installed program's by
// default.
struct HomePageChecks {
    // Whether the machine reports a network connection.
    std::function<bool()> connected;
    // Extra trust anchors for the page's server, besides the system's (may be empty).
    std::function<QString()> caFile;

    static HomePageChecks installed();
};

// The home page (dialog 138): the program's picture, or the web page the authority names in an
// embedded browser over it. The picture stays until the page has loaded and its address answers,
// and comes back when a page fails; a click on the picture opens the address in the holder's own
// browser.
class CAbout : public QWidget {
    Q_OBJECT
public:
    explicit CAbout(QWidget* parent = nullptr, HomePageChecks checks = HomePageChecks::installed());
    ~CAbout() override;

    // Shows the address on the home page, or keeps the picture when the address cannot be
    // reached. An empty address, or one that is not a web address, changes nothing. Never waits
    // on the network.
    void showAboutUrl(const QString& aboutUrl);

    CBitmapPicture* picture() const { return picture_; }
    // The embedded browser's widget; null until an address is first shown with a connection.
    QWidget* browser() const;
    // The address the page stands for; empty when none was shown.
    QString address() const { return url_.toString(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Answer { Unknown, Yes, No };
    void makeBrowser();
    void showPictureOrBrowser();

    HomePageChecks checks_;
    CBitmapPicture* picture_;
    std::unique_ptr<AboutBrowser> browser_;  // made for the first address, not before
    QUrl url_;                               // the web address taken up last; empty until one is
    Answer reachable_ = Answer::Unknown;     // the address answered the last check
    Answer loaded_ = Answer::Unknown;        // the browser loaded the page
};
