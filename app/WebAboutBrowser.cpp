// The module of the home page's embedded browser (see AboutBrowser.h): Qt WebEngine behind the
// AboutBrowser interface, shut in as a page from the network should be. It runs in its own
// off-the-record profile (nothing kept on disk), shows no dialogs (no script alerts or errors, no
// file choosers, no context menu), downloads nothing, grants no permission, and asks the home
// page about every address.
#include "app/AboutBrowser.h"

#include <QPointer>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

using BrowserPolicy::Frame;
using BrowserPolicy::Navigation;

class AboutPage : public QWebEnginePage {
public:
    AboutPage(const AboutBrowserOptions& options, QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile, parent), options_(options) {}

protected:
    // The engine asks here before a navigation goes ahead, and false stops it. Only a clicked link
    // counts as the user's act; a redirect or a reload is passed on as false.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        const auto decision = options_.navigation(url, isMainFrame ? Frame::Main : Frame::Sub,
                                                  type == NavigationTypeLinkClicked);
        // An address meant for outside is handed over and then refused below, so the page in view
        // stays.
        if (decision == Navigation::OpenOutside) {
            options_.openOutside(url);
        }
        return decision == Navigation::Load;
    }
    // Silent: a page's script neither talks to the holder nor waits for an answer.
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
        return false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override {
        return {};
    }

private:
    // A reference, not a copy: it points into the WebAboutBrowser that made the page, whose
    // options must outlive it.
    const AboutBrowserOptions& options_;
};

void shutIn(QWebEngineSettings* settings) {
    using S = QWebEngineSettings;
    // Each attribute here allows something when on, so all go off in one loop. JavascriptEnabled
    // is not among them: scripts still run, which is why AboutPage answers their dialogs.
    for (const auto attribute :
         {S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard, S::JavascriptCanPaste,
          S::LocalContentCanAccessRemoteUrls, S::LocalContentCanAccessFileUrls, S::PluginsEnabled,
          S::ScreenCaptureEnabled, S::AllowRunningInsecureContent,
          S::AllowGeolocationOnInsecureOrigins, S::AllowWindowActivationFromJavaScript,
          S::NavigateOnDropEnabled, S::PdfViewerEnabled, S::FocusOnNavigationEnabled,
          S::HyperlinkAuditingEnabled, S::DnsPrefetchEnabled}) {
        settings->setAttribute(attribute, false);
    }
    // This one restricts when on, keeping local network addresses out of WebRTC, so it stands
    // apart from the loop.
    settings->setAttribute(S::WebRTCPublicInterfacesOnly, true);
    settings->setUnknownUrlSchemePolicy(S::DisallowUnknownUrlSchemes);
}

// Ownership runs in two lines: the view owns the page, and this object owns the profile that the
// page uses.
class WebAboutBrowser final : public AboutBrowser {
public:
    WebAboutBrowser(AboutBrowserOptions options, QWidget* parent)
        : options_(std::move(options)),
          profile_(std::make_unique<QWebEngineProfile>()),  // no storage name: off the record
          view_(new QWebEngineView(parent)) {
        profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        profile_->setSpellCheckEnabled(false);
        // A page inherits its profile's settings, so these are in place before the page is made.
        shutIn(profile_->settings());
        QObject::connect(profile_.get(), &QWebEngineProfile::downloadRequested,
                         [](QWebEngineDownloadRequest* download) { download->cancel(); });

        // The member options_ is passed because the parameter has been moved from and ends with
        // the constructor. With the view as parent, deleting the view deletes the page.
        auto* page = new AboutPage(options_, profile_.get(), view_);
        // A navigation the page stopped itself (a download refused, a link handed outside) leaves
        // the page as it was, so only a load that ends tells.
        QObject::connect(
            page, &QWebEnginePage::loadingChanged, view_,
            [this](const QWebEngineLoadingInfo& loading) {
                if (loading.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                    loading.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                    options_.loaded(loading.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
                }
            });
        // A dead renderer is told as a failed load even after the page had loaded, so loaded can
        // be called with true and later with false.
        QObject::connect(page, &QWebEnginePage::renderProcessTerminated, view_,
                         [this] { options_.loaded(false); });
        QObject::connect(page, &QWebEnginePage::certificateError, view_,
                         [this](const QWebEngineCertificateError& error) { decide(error); });
        // The request is never given a page to open in, so no window appears whatever the policy
        // answers; only OpenOutside has an effect here.
        QObject::connect(
            page, &QWebEnginePage::newWindowRequested, view_,
            [this](QWebEngineNewWindowRequest& request) {
                const QUrl url = request.requestedUrl();
                if (options_.navigation(url, Frame::NewWindow, request.isUserInitiated()) ==
                    Navigation::OpenOutside) {
                    options_.openOutside(url);
                }
            });
        QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                         [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                             // A permission request stays open until it is answered, so the
                             // refusal has to be explicit.
                             page->setFeaturePermission(origin, feature,
                                                        QWebEnginePage::PermissionDeniedByUser);
                         });
        QObject::connect(page, &QWebEnginePage::fileSystemAccessRequested,
                         [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
        QObject::connect(page, &QWebEnginePage::fullScreenRequested,
                         [](QWebEngineFullScreenRequest request) { request.reject(); });
        QObject::connect(
            page, &QWebEnginePage::registerProtocolHandlerRequested,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
        QObject::connect(
            page, &QWebEnginePage::selectClientCertificate,
            [](QWebEngineClientCertificateSelection selection) { selection.selectNone(); });
        view_->setPage(page);
        view_->setContextMenuPolicy(Qt::NoContextMenu);
        view_->setAcceptDrops(false);
    }

    // Members are destroyed after this body, and a QPointer deletes nothing, so the view is
    // deleted by hand. If the widget parent has already deleted it, view_ is null and the delete
    // does nothing.
    ~WebAboutBrowser() override {
        // The page goes with the view, and must go before its profile.
        delete view_;
    }

    QWidget* widget() const override { return view_; }
    void load(const QUrl& url) override { view_->load(url); }

private:
    // Accepts a certificate error only when three tests pass, the callback's coming last so that
    // it is asked about nothing else. An error of type CertificateDateInvalid, for example, is
    // rejected without asking. The error is taken by value because accepting and rejecting are not
    // const.
    void decide(QWebEngineCertificateError error) {
        QList<QByteArray> chain;
        for (const QSslCertificate& certificate : error.certificateChain()) {
            chain << certificate.toDer();
        }
        if (error.isOverridable() &&
            error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
            options_.trustsCertificate(chain, error.url().host())) {
            error.acceptCertificate();
        } else {
            error.rejectCertificate();
        }
    }

    AboutBrowserOptions options_;
    std::unique_ptr<QWebEngineProfile> profile_;
    QPointer<QWebEngineView> view_;
};

}  // namespace

// Q_OBJECT in a source file needs the generated .moc included at the end, or the meta-object is
// not compiled in.
class WebAboutBrowserFactory : public QObject, public AboutBrowserFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID AboutBrowserFactory_iid)
    Q_INTERFACES(AboutBrowserFactory)

public:
    // The caller owns the browser, while its view is also a child of parent. Each call makes a
    // profile of its own, so two browsers share no cookies or cache.
    std::unique_ptr<AboutBrowser> create(AboutBrowserOptions options, QWidget* parent) override {
        return std::make_unique<WebAboutBrowser>(std::move(options), parent);
    }
};

#include "WebAboutBrowser.moc"
