#include "token/Ocsp.h"

#include "tests/ocsp/OcspFixture.h"
#include "tests/testbed/OcspResponder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A port on 127.0.0.1 held by this test: connections to it are refused unless it listens, and
// then they wait in its queue unanswered.
class HeldPort {
public:
    enum Mode { Refuse, Queue };
    explicit HeldPort(Mode mode = Queue, int backlog = 16) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (mode == Refuse || listen(fd_, backlog) == 0) &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~HeldPort() { close(fd_); }

    quint16 port() const { return port_; }
    bool sawConnection() const {
        const int connection = accept(fd_, nullptr, nullptr);
        if (connection >= 0) {
            close(connection);
        }
        return connection >= 0;
    }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

QString localUrl(quint16 port, const char* scheme = "http") {
    return QStringLiteral("%1://127.0.0.1:%2/").arg(QLatin1String(scheme)).arg(port);
}

const OcspLimits kShortLimits{std::chrono::seconds(1), std::chrono::seconds(1)};

class OcspCheck : public OcspFixture {
protected:
    // Status and standard-error text of one check against the issuing CA.
    std::pair<int, std::string> check(X509* certificate, const OcspLimits& limits = {}) {
        CaptureStderr();
        const int status = checkCertificateStatus(issuer(), certificate, limits);
        return {status, GetCapturedStderr()};
    }
};

TEST_F(OcspCheck, StatusFollowsTheCaDatabase) {
    CertificatePtr good;
    CertificatePtr revoked;
    CertificatePtr unknown;
    OcspResponder responder;
    ASSERT_TRUE(responder.start(pki(), pkiFile("ocsp-responder.pem"), pkiFile("ocsp-responder.key"),
                                [&](quint16 port) {
                                    good = issueHolder({localUrl(port)});
                                    revoked = issueHolder({localUrl(port)}, true);
                                    unknown = issueUnrecorded({localUrl(port)});
                                    return good && revoked && unknown;
                                }));

    const struct {
        X509* certificate;
        int expected;
    } cases[] = {{good.get(), CertificateStatus::Good},
                 {revoked.get(), CertificateStatus::Revoked},
                 {unknown.get(), CertificateStatus::NoAnswer}};
    for (const auto& c : cases) {
        const auto [status, diagnostics] = check(c.certificate);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(diagnostics, "");
    }
}

TEST_F(OcspCheck, OnlyTheIssuerOrItsOcspSignerIsBelieved) {
    const struct {
        const char* signer;
        int expected;
    } cases[] = {
        {"intermediate-ca", CertificateStatus::Good},
        {"ocsp-responder", CertificateStatus::Good},
        // Issued by the same CA, but not for OCSP signing.
        {"server", CertificateStatus::NoAnswer},
        // Keys from elsewhere: a foreign CA and a certificate it issued.
        {"untrusted-ca", CertificateStatus::NoAnswer},
        {"server-untrusted", CertificateStatus::NoAnswer},
        {"root-ca", CertificateStatus::NoAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signer);
        const QString signer = QLatin1String(c.signer);
        CertificatePtr holder;
        OcspResponder responder;
        ASSERT_TRUE(responder.start(pki(), pkiFile(signer + QStringLiteral(".pem")),
                                    pkiFile(signer + QStringLiteral(".key")), [&](quint16 port) {
                                        holder = issueHolder({localUrl(port)});
                                        return bool(holder);
                                    }));
        const auto [status, diagnostics] = check(holder.get());
        EXPECT_EQ(status, c.expected) << responder.output().toStdString();
        EXPECT_EQ(diagnostics, "") << responder.output().toStdString();
    }
}

TEST_F(OcspCheck, FailingFirstResponderLeavesItToTheSecond) {
    CertificatePtr holder;
    const HeldPort closed(HeldPort::Refuse);
    ASSERT_NE(closed.port(), 0);
    OcspResponder responder;
    ASSERT_TRUE(responder.start(pki(), pkiFile("ocsp-responder.pem"), pkiFile("ocsp-responder.key"),
                                [&](quint16 port) {
                                    holder = issueHolder({localUrl(closed.port()), localUrl(port)});
                                    return bool(holder);
                                }));
    const auto [status, diagnostics] = check(holder.get());
    EXPECT_EQ(status, CertificateStatus::Good);
    // The refusal shows either while connecting or in the exchange, as the kernel decides.
    const QString lines = QString::fromStdString(diagnostics);
    EXPECT_TRUE(lines == QStringLiteral("Error querying OCSP responder\n") ||
                lines == QStringLiteral("Error connecting BIO\nError querying OCSP responder\n"))
        << diagnostics;
}

TEST_F(OcspCheck, WithoutAPlainHttpAddressNothingIsSent) {
    HeldPort listener;
    ASSERT_NE(listener.port(), 0);
    const QStringList cases[] = {
        {},
        {localUrl(listener.port(), "https")},
        {QStringLiteral("ldap://127.0.0.1:%1/").arg(listener.port())},
    };
    for (const QStringList& urls : cases) {
        SCOPED_TRACE(urls.join(QLatin1Char(' ')).toStdString());
        CertificatePtr holder = issueHolder(urls);
        ASSERT_TRUE(holder);
        const auto [status, diagnostics] = check(holder.get());
        EXPECT_EQ(status, CertificateStatus::NoAnswer);
        EXPECT_EQ(diagnostics, "");
        EXPECT_FALSE(listener.sawConnection());
    }
}

TEST_F(OcspCheck, ResponderThatNeverAnswersEndsAtTheWaitLimit) {
    HeldPort listener;
    CertificatePtr holder = issueHolder({localUrl(listener.port())});
    ASSERT_TRUE(holder);
    const auto started = std::chrono::steady_clock::now();
    const auto [status, diagnostics] = check(holder.get(), kShortLimits);
    EXPECT_EQ(status, CertificateStatus::NoAnswer);
    EXPECT_EQ(diagnostics, "Timeout on request\nError querying OCSP responder\n");
    // Not a timing target: only shows the limit, not a fixed 30 seconds, ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(OcspCheck, ResponderThatNeverTakesTheConnectionEndsAtTheConnectLimit) {
    // With its queue full, the listener's kernel drops further connection requests unanswered.
    HeldPort listener(HeldPort::Queue, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.port());
    std::vector<int> queued;
    for (int i = 0; i < 2; ++i) {
        queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    CertificatePtr holder = issueHolder({localUrl(listener.port())});
    ASSERT_TRUE(holder);
    const auto [status, diagnostics] = check(holder.get(), kShortLimits);
    EXPECT_EQ(status, CertificateStatus::NoAnswer);
    EXPECT_EQ(diagnostics, "Timeout on connect\nError querying OCSP responder\n");
    for (int fd : queued) {
        close(fd);
    }
}

TEST_F(OcspCheck, MissingIssuerOrCertificateMakesNoRequest) {
    CertificatePtr holder = issueHolder({});
    ASSERT_TRUE(holder);

    CaptureStderr();
    EXPECT_EQ(checkCertificateStatus(nullptr, holder.get()), CertificateStatus::NoAnswer);
    EXPECT_EQ(GetCapturedStderr(), "No issuer certificate specified\n");

    const auto [status, diagnostics] = check(nullptr);
    EXPECT_EQ(status, CertificateStatus::NoAnswer);
    EXPECT_EQ(diagnostics, "Error Creating OCSP request\n");
}

}  // namespace
