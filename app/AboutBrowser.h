#pragma once

#include "app/BrowserPolicy.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <functional>
#include <memory>

class QWidget;

// The home page's embedded browser. Its web engine is large (it more than doubles the program's
// start-up time and memory when merely linked), so it lives in a module of its own that is loaded
// when the home page first shows an address. The module decides nothing: every decision comes
// from these functions, which the home page supplies.
struct AboutBrowserOptions {
    // What to do with an address the page, one of its frames or a new window asks for.
    std::function<BrowserPolicy::Navigation(const QUrl& target, BrowserPolicy::Frame frame,
                                            bool userAction)>
        navigation;
    // Hands an address to the holder's own browser.
    std::function<void(const QUrl& url)> openOutside;
    // Whether to accept a server certificate the engine's own store does not know: the chain in
    // DER, the server's own certificate first, and the host it was asked for.
    std::function<bool(const QList<QByteArray>& chain, const QString& host)> trustsCertificate;
    // The page has loaded (true) or failed to, including when the process that drew it ended.
    std::function<void(bool ok)> loaded;
};

class AboutBrowser {
public:
    virtual ~AboutBrowser() = default;
    // The browser's widget, a child of the parent it was made for; it goes with this object.
    virtual QWidget* widget() const = 0;
    virtual void load(const QUrl& url) = 0;
};

class AboutBrowserFactory {
public:
    virtual ~AboutBrowserFactory() = default;
    virtual std::unique_ptr<AboutBrowser> create(AboutBrowserOptions options, QWidget* parent) = 0;
};

#define AboutBrowserFactory_iid "com.norvane.TokenManager.AboutBrowserFactory/1"
Q_DECLARE_INTERFACE(AboutBrowserFactory, AboutBrowserFactory_iid)

// Loads the module, once per process, from the program's own library directory (never through a
// search path) and makes a browser; nothing when the module or its engine cannot be used, and the
// home page then keeps its picture.
std::unique_ptr<AboutBrowser> makeAboutBrowser(AboutBrowserOptions options, QWidget* parent);
