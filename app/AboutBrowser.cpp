#include "app/AboutBrowser.h"

#include <QCoreApplication>
#include <QPluginLoader>

#include <cstdio>

#include <unistd.h>

namespace {

AboutBrowserFactory* loadFactory() {
    // The engine's sandbox cannot run for root, and the program never switches it off itself:
    // only whoever starts it may, through the engine's own environment variable.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        std::fprintf(stderr, "home page: no embedded browser for root; the picture stays\n");
        return nullptr;
    }
    static QPluginLoader loader(QCoreApplication::applicationDirPath() +
                                QStringLiteral("/../lib/" TM_ABOUT_BROWSER_MODULE));
    auto* factory = qobject_cast<AboutBrowserFactory*>(loader.instance());
    if (factory == nullptr) {
        std::fprintf(stderr, "home page: no embedded browser: %s\n",
                     qPrintable(loader.errorString()));
    }
    return factory;
}

}  // namespace

std::unique_ptr<AboutBrowser> makeAboutBrowser(AboutBrowserOptions options, QWidget* parent) {
    static AboutBrowserFactory* const factory = loadFactory();
    if (factory == nullptr) {
        return nullptr;
    }
    return factory->create(std::move(options), parent);
}
