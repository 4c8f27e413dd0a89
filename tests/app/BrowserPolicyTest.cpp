#include "app/BrowserCertificates.h"
#include "app/BrowserPolicy.h"
#include "tests/config/DownloadArea.h"

#include <QFile>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

namespace {

using BrowserPolicy::Frame;
using BrowserPolicy::Navigation;

struct NavigationCase {
    const char* target;
    Frame frame;
    bool userAction;
    Navigation expected;
};

TEST(BrowserPolicy, LoadsTheHomeHostShowsOtherHostsOutsideOnAClickAndNothingElse) {
    const QUrl home(QStringLiteral("https://ca.test/welcome"));
    const NavigationCase cases[] = {
        {"https://ca.test/other/page", Frame::Main, true, Navigation::Load},
        {"http://CA.test:8080/", Frame::Main, false, Navigation::Load},
        {"https://news.example.test/", Frame::Main, true, Navigation::OpenOutside},
        {"https://sub.ca.test/", Frame::Main, true, Navigation::OpenOutside},
        // A script or a redirect does not get to start the holder's browser.
        {"https://news.example.test/", Frame::Main, false, Navigation::Refuse},
        {"https://video.example.test/embed", Frame::Sub, false, Navigation::Load},
        {"https://ca.test/terms", Frame::NewWindow, true, Navigation::OpenOutside},
        {"https://ca.test/popup", Frame::NewWindow, false, Navigation::Refuse},
        // Never anything but a web address, wherever it comes from.
        {"file:///etc/passwd", Frame::Main, true, Navigation::Refuse},
        {"file:///etc/passwd", Frame::Sub, false, Navigation::Refuse},
        {"file:///etc/passwd", Frame::NewWindow, true, Navigation::Refuse},
        {"javascript:alert(1)", Frame::Main, true, Navigation::Refuse},
        {"ftp://ca.test/", Frame::Main, true, Navigation::Refuse},
        {"mailto:ca@ca.test", Frame::NewWindow, true, Navigation::Refuse},
        {"data:text/html,<b>x</b>", Frame::Main, true, Navigation::Refuse},
        {"https://", Frame::Main, true, Navigation::Refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BrowserPolicy::forNavigation(home, QUrl(QString::fromLatin1(c.target)), c.frame,
                                               c.userAction),
                  c.expected)
            << c.target << " frame " << int(c.frame) << " user " << c.userAction;
    }
}

// The certificates of a PEM file in DER, as the browser hands over a server's chain.
QList<QByteArray> derChain(const QString& pemFile) {
    QFile file(pemFile);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << pemFile.toStdString();
    const QByteArray pem = file.readAll();
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    QList<QByteArray> chain;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate, &der);
        chain << QByteArray(reinterpret_cast<const char*>(der), length);
        OPENSSL_free(der);
        X509_free(certificate);
    }
    BIO_free(bio);
    return chain;
}

TEST(BrowserCertificates, TrustsOnlyWhatVerifiesFullyAgainstTheDeploymentCa) {
    const QString pki = DownloadArea::pkiDirectory() + QLatin1Char('/');
    const QString bundle = DownloadArea::caBundle();
    const auto chain = [&](const char* name) {
        return derChain(pki + QString::fromLatin1(name) + QStringLiteral("-chain.pem"));
    };
    struct Case {
        const char* certificate;
        const char* host;
        QString caFile;
        bool trusted;
    };
    const Case cases[] = {
        {"server", "127.0.0.1", bundle, true},
        {"server", "localhost", bundle, true},
        {"server", "127.0.0.2", bundle, false},
        {"server", "ca.test", bundle, false},
        // Without the deployment's file the system's store alone does not know the test CA.
        {"server", "127.0.0.1", QString(), false},
        {"server", "127.0.0.1", pki + QStringLiteral("no-such-file.pem"), false},
        {"server-expired", "127.0.0.1", bundle, false},
        {"server-wronghost", "127.0.0.1", bundle, false},
        {"server-selfsigned", "127.0.0.1", bundle, false},
        {"server-untrusted", "127.0.0.1", bundle, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BrowserCertificates::deploymentTrusts(chain(c.certificate),
                                                        QString::fromLatin1(c.host), c.caFile),
                  c.trusted)
            << c.certificate << " for " << c.host << " with " << c.caFile.toStdString();
    }
    // What is not a certificate chain is not trusted either.
    auto garbled = chain("server");
    garbled.front().append('x');
    EXPECT_FALSE(
        BrowserCertificates::deploymentTrusts(garbled, QStringLiteral("127.0.0.1"), bundle));
    EXPECT_FALSE(BrowserCertificates::deploymentTrusts({}, QStringLiteral("127.0.0.1"), bundle));
}

}  // namespace
