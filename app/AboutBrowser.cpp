#include "app/AboutBrowser.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QPluginLoader>

#include <cstdio>

#include <unistd.h>

QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {

// The engine draws with a graphics context shared with the application's, which the application
// makes at its start when asked to before it is built. Asking there would cost every run the
// graphics stack, browser or not, so the shared context is made here, before the engine loads.
void shareGraphicsContext() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qt_gl_global_share_context() == nullptr) {
        auto* context = new QOpenGLContext(qApp);
        context->create();  // without a graphics stack the engine draws in software
        qt_gl_set_global_share_context(context);
    }
}

AboutBrowserFactory* loadFactory() {
    // The engine's sandbox cannot run for root, and the program never switches it off itself:
    // only whoever starts it may, through the engine's own environment variable.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        std::fprintf(stderr, "home page: no embedded browser for root; the picture stays\n");
        return nullptr;
    }
    shareGraphicsContext();
    static QPluginLoader loader(QCoreApplication::applicationDirPath() +
                                QStringLiteral("/../" TM_ABOUT_BROWSER_MODULE));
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
