/*
 * Checks certificate status over real loopback connections. In these tests a holder certificate is
 * usually issued with a local port in its OCSP address, then checked against the issuing CA, and
 * the status is compared, mostly along with the standard-error text. The far end is a real
 * responder answering from the CA database, a scripted one that stays silent or trickles, or a
 * bare held port. The port has to be known before the certificate is issued, because the address
 * is part of the signed certificate, so listeners come first in each test.
 */
#include "token/Ocsp.h"

#include "tests/ocsp/OcspFixture.h"
#include "tests/ocsp/ScriptedResponder.h"
#include "tests/testbed/OcspResponder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A port on 127.0.0.1 held by this test: connections to it are refused unless it listens, and
// then they wait in its queue unanswered.
class HeldPort {
public:
    enum Mode { Refuse, Queue };
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
    // back. If any step fails, port_ stays 0, and tests can assert on that. The socket is
    // non-blocking so that sawConnection can poll it.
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
    // Takes one waiting connection off the queue and closes it, so each call reports a different
    // connection. With nothing waiting, accept fails at once instead of blocking.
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

// Small limits so that tests which run into them end in seconds. The trickling test also needs the
// one-second waits to stay well above the 100 ms between two bytes.
const OcspLimits kShortLimits{std::chrono::seconds(1), std::chrono::seconds(1),
                              std::chrono::seconds(3)};

class OcspCheck : public OcspFixture {
protected:
    // Status and standard-error text of one check against the issuing CA.
    std::pair<CertificateStatus, std::string> check(X509* certificate,
                                                    const OcspLimits& limits = {},
                                                    std::stop_token stop = {}) {
        // GoogleTest allows one standard-error capture at a time, so a test that captures by
        // itself must finish that capture before it calls check.
        CaptureStderr();
        const CertificateStatus status =
            checkCertificateStatus(issuer(), certificate, stop, limits);
        return {status, GetCapturedStderr()};
    }
};

// Good and revoked holders are recorded by the CA, while the third certificate is not. A
// responder's "unknown" is a valid answer, so it ends as NoAnswer without any diagnostics.
TEST_F(OcspCheck, StatusFollowsTheCaDatabase) {
    CertificatePtr good;
    CertificatePtr revoked;
    CertificatePtr unknown;
    OcspResponder responder;
    ASSERT_TRUE(responder.start(pki(), pkiFile("ocsp-responder.pem"), pkiFile("ocsp-responder.key"),
                                [&](quint16 port) {
                                    // Issued inside the callback because only here is the
                                    // responder's port known, and all three certificates must name
                                    // it.
                                    good = issueHolder({localUrl(port)});
                                    revoked = issueHolder({localUrl(port)}, true);
                                    unknown = issueUnrecorded({localUrl(port)});
                                    return good && revoked && unknown;
                                }));

    const struct {
        X509* certificate;
        CertificateStatus expected;
    } cases[] = {{good.get(), CertificateStatus::Good},
                 {revoked.get(), CertificateStatus::Revoked},
                 {unknown.get(), CertificateStatus::NoAnswer}};
    for (const auto& c : cases) {
        const auto [status, diagnostics] = check(c.certificate);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(diagnostics, "");
    }
}

// The holder is issued the same way in every row, so only the signer of the answer can change the
// result. A believed signer gives Good, and any other turns the same answer into NoAnswer.
TEST_F(OcspCheck, OnlyTheIssuerOrItsOcspSignerIsBelieved) {
    const struct {
        const char* signer;
        CertificateStatus expected;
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
        // A rejected signer prints nothing, so only the status tells it apart from a good answer.
        // The responder's own output is added to the failure message to help find the cause.
        EXPECT_EQ(diagnostics, "") << responder.output().toStdString();
    }
}

TEST_F(OcspCheck, FailingFirstResponderLeavesItToTheSecond) {
    CertificatePtr holder;
    // The port stays bound but never listens, so the kernel refuses connections and no other
    // program can take the port during the test.
    const HeldPort closed(HeldPort::Refuse);
    ASSERT_NE(closed.port(), 0);
    OcspResponder responder;
    ASSERT_TRUE(responder.start(pki(), pkiFile("ocsp-responder.pem"), pkiFile("ocsp-responder.key"),
                                [&](quint16 port) {
                                    // The refusing address comes first. Good can therefore only
                                    // come from going on to the second address after the first has
                                    // failed.
                                    holder = issueHolder({localUrl(closed.port()), localUrl(port)});
                                    return bool(holder);
                                }));
    const auto [status, diagnostics] = check(holder.get());
    // The overall result is Good, yet the failure of the first responder is still reported on
    // standard error.
    EXPECT_EQ(status, CertificateStatus::Good);
    // The refusal shows either while connecting or in the exchange, as the kernel decides.
    const QString lines = QString::fromStdString(diagnostics);
    EXPECT_TRUE(lines == QStringLiteral("Error querying OCSP responder\n") ||
                lines == QStringLiteral("Error connecting BIO\nError querying OCSP responder\n"))
        << diagnostics;
}

// The https and ldap addresses point at a port that really listens, so an attempt to contact them
// would leave a connection in its queue. The empty list covers a holder without any address.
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
        // The kernel completes connections to a listening port without accept, so an attempt made
        // during the check would already be queued here.
        EXPECT_FALSE(listener.sawConnection());
    }
}

// The kernel accepts the connection into the queue, so connecting succeeds and the request can be
// sent, but nobody reads it. That leaves the wait for the answer as the step that runs out, hence
// "Timeout on request".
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
    // On Linux a backlog of 0 still admits one connection, so two are started to be sure the queue
    // is full. The sockets are non-blocking, so connect returns at once even for the one that is
    // never taken, and its result does not matter.
    for (int i = 0; i < 2; ++i) {
        queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    CertificatePtr holder = issueHolder({localUrl(listener.port())});
    ASSERT_TRUE(holder);
    const auto [status, diagnostics] = check(holder.get(), kShortLimits);
    EXPECT_EQ(status, CertificateStatus::NoAnswer);
    // "Timeout on connect" shows that the check never got as far as sending its request.
    EXPECT_EQ(diagnostics, "Timeout on connect\nError querying OCSP responder\n");
    // Closed only now, so the connections filling the queue were held open for the whole check.
    for (int fd : queued) {
        close(fd);
    }
}

TEST_F(OcspCheck, ResponderThatTricklesEndsAtTheQueryDeadline) {
    // A byte every 100 ms: no single wait runs out, only the deadline of the whole query ends it.
    ScriptedResponder responder(ScriptedResponder::Mode::Trickle);
    ASSERT_NE(responder.port(), 0);
    CertificatePtr holder = issueHolder({localUrl(responder.port())});
    ASSERT_TRUE(holder);
    const auto started = std::chrono::steady_clock::now();
    // With a three-second deadline and a byte every 100 ms, about thirty bytes arrive before the
    // query is ended. A limit that starts again with each byte would let it run on.
    const auto [status, diagnostics] = check(holder.get(), kShortLimits);
    EXPECT_EQ(status, CertificateStatus::NoAnswer);
    EXPECT_EQ(diagnostics, "Timeout on request\nError querying OCSP responder\n");
    // Not a timing target: the responder trickles far longer than this.
    EXPECT_LT(std::chrono::steady_clock::now() - started, ScriptedResponder::kTrickleFor / 2);
}

// The check runs on this thread while a second thread waits for the request to arrive and then
// asks for the stop, so the stop hits a check that is really waiting.
TEST_F(OcspCheck, StopRequestEndsAWaitingCheck) {
    ScriptedResponder responder(ScriptedResponder::Mode::Silent);
    ASSERT_NE(responder.port(), 0);
    // Both addresses lead to the same silent responder. If the stop ended only the first query,
    // the check would go on to the second and wait again.
    CertificatePtr holder = issueHolder({localUrl(responder.port()), localUrl(responder.port())});
    ASSERT_TRUE(holder);
    std::stop_source stop;
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
        // Once the request is out, the check waits on the default 30 seconds.
        EXPECT_FALSE(responder.requestLine().isEmpty());
        // Taken before the stop is requested, so the measured interval covers the whole reaction
        // to it.
        stopped = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    const auto [status, diagnostics] = check(holder.get(), OcspLimits{}, stop.get_token());
    const auto ended = std::chrono::steady_clock::now();
    // The join must come before stopped is read below, because the other thread writes it.
    stopper.join();
    EXPECT_EQ(status, CertificateStatus::NoAnswer);
    EXPECT_EQ(diagnostics, "");  // nothing failed, and the second responder was not asked
    // Five seconds is far below the default wait of 30, so a check that ignored the stop and ran
    // into its limit would fail here.
    EXPECT_LT(ended - stopped, std::chrono::seconds(5));
}

// The silent responder records the request line but sends no answer, so NoAnswer is expected in
// every row. What counts is the target, which must hold the path and query without scheme, host or
// port.
TEST_F(OcspCheck, RequestLineCarriesThePathAndItsQueryOnly) {
    const struct {
        const char* host;
        const char* path;
        const char* target;
    } cases[] = {
        {"127.0.0.1", "/", "/"},
        {"127.0.0.1", "/ocsp", "/ocsp"},
        {"127.0.0.1", "/ocsp?ca=1", "/ocsp?ca=1"},
        {"localhost", "/status", "/status"},  // looked up by name
    };
    // No row gets an answer, so each one runs until a limit ends it. The 300 ms value keeps the
    // four rows short.
    const OcspLimits quick{std::chrono::seconds(2), std::chrono::milliseconds(300),
                           std::chrono::seconds(3)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ScriptedResponder responder(ScriptedResponder::Mode::Silent);
        ASSERT_NE(responder.port(), 0);
        CertificatePtr holder = issueHolder({QStringLiteral("http://%1:%2%3")
                                                 .arg(QLatin1String(c.host))
                                                 .arg(responder.port())
                                                 .arg(QLatin1String(c.path))});
        ASSERT_TRUE(holder);
        EXPECT_EQ(check(holder.get(), quick).first, CertificateStatus::NoAnswer);
        // The check is over by now, so the request line must already be there and no further
        // waiting is allowed.
        const QList<QByteArray> words = responder.requestLine(std::chrono::seconds(0)).split(' ');
        // A request line such as "POST /ocsp?ca=1 HTTP/1.0" splits into three words. The protocol
        // version is not compared.
        ASSERT_EQ(words.size(), 3);
        EXPECT_EQ(words[0], "POST");
        EXPECT_EQ(words[1], c.target);
    }
}

TEST_F(OcspCheck, MissingIssuerOrCertificateMakesNoRequest) {
    CertificatePtr holder = issueHolder({});
    ASSERT_TRUE(holder);

    // The helper passes the fixture's issuer, so the case without an issuer calls the function
    // directly and captures by itself. The holder has no OCSP address, which alone would print
    // nothing, so the message shows that the issuer is looked at first.
    CaptureStderr();
    EXPECT_EQ(checkCertificateStatus(nullptr, holder.get()), CertificateStatus::NoAnswer);
    EXPECT_EQ(GetCapturedStderr(), "No issuer certificate specified\n");

    const auto [status, diagnostics] = check(nullptr);
    EXPECT_EQ(status, CertificateStatus::NoAnswer);
    EXPECT_EQ(diagnostics, "Error Creating OCSP request\n");
}

}  // namespace
