// The HTTPS transport of the client: Host header and proxy, certificate and protocol checks,
// time and size limits.
#include "service/CallFrame.h"
#include "service/TokenWsClient.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/service/TunnelProxy.h"
#include "tests/support/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace TokenWs;

const QString kSerial = QStringLiteral("TM-TRANSPORT-01");

QJsonObject scenarioWith(const QJsonObject& token = {}) {
    return {{QStringLiteral("tokens"), QJsonObject{{kSerial, token}}}};
}

QJsonObject answering(const char* operation, const QJsonObject& answer) {
    return {{QStringLiteral("answers"), QJsonObject{{QString::fromLatin1(operation), answer}}}};
}

TokenWSRequest requestFor(const ReferenceServiceProcess& service) {
    ScriptedDialogs dialogs;
    return ServiceCallFrame(service.frameInputs(kSerial), dialogs, [](TextId) { return QString(); })
        .newRequest();
}

QByteArray hostHeader(const RecordedRequest& request) {
    for (const QByteArray& line : request.headers().split('\n')) {
        if (line.startsWith("Host:")) {
            return line.trimmed();
        }
    }
    return {};
}

long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(TransportTest, HostHeaderNamesThePortOnlyWhenItIsNotTheDefault) {
    ReferenceServiceProcess service(scenarioWith());
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    TunnelProxy proxy(service.port());
    struct Case {
        QString endpoint;
        bool viaProxy;
        QByteArray host;
    };
    const QList<Case> cases = {
        {service.url(), false, "Host: 127.0.0.1:" + QByteArray::number(service.port())},
        {service.url(QStringLiteral("localhost")), false,
         "Host: localhost:" + QByteArray::number(service.port())},
        {QStringLiteral("https://127.0.0.1/TokenService/TokenWS"), true, "Host: 127.0.0.1"},
        {QStringLiteral("https://localhost:443/TokenService/TokenWS"), true, "Host: localhost"},
    };
    for (const Case& c : cases) {
        TransportSettings settings = service.transport();
        settings.endpoint = c.endpoint;
        if (c.viaProxy) {
            settings.proxy.host = QStringLiteral("127.0.0.1");
            settings.proxy.port = proxy.port();
        }
        EXPECT_EQ(TokenWsClient::call(settings, ServiceOperation::GetTokenInfo, requestFor(service))
                      .error,
                  0)
            << c.endpoint.toStdString();
    }

    const QList<RecordedRequest> requests = service.requests();
    ASSERT_EQ(requests.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(hostHeader(requests[i]), cases[i].host) << cases[i].endpoint.toStdString();
    }
}

TEST(TransportTest, ProxyFromTheEnvironmentIsAskedToConnectWithItsCredentials) {
    ReferenceServiceProcess service(scenarioWith());
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    TunnelProxy proxy(service.port());
    const QByteArray address = "127.0.0.1:" + QByteArray::number(proxy.port());
    struct Case {
        QByteArray environment;
        QByteArray authorization;
    };
    const Case cases[] = {
        {"http://" + address, "Proxy-Authorization: Basic Og=="},  // ":" alone
        {"http://tm%40user:p%3Ass@" + address,
         "Proxy-Authorization: Basic " + QByteArray("tm@user:p:ss").toBase64()},
    };
    CallFrameInputs inputs = service.frameInputs(kSerial);
    inputs.serviceUrl = QStringLiteral("https://localhost/TokenService/TokenWS");
    ScriptedDialogs dialogs;
    const ServiceCallFrame frame(inputs, dialogs, [](TextId) { return QString(); });

    for (const Case& c : cases) {
        qputenv("https_proxy", c.environment);
        EXPECT_TRUE(frame.call(ServiceOperation::GetTokenInfo, frame.newRequest()).done());
    }
    qunsetenv("https_proxy");

    const QList<QByteArray> connects = proxy.connectRequests();
    const QList<RecordedRequest> requests = service.requests();
    ASSERT_EQ(connects.size(), std::size(cases));
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].environment.constData());
        EXPECT_TRUE(connects[i].startsWith("CONNECT localhost:443 HTTP/1.1\r\n"))
            << connects[i].data();
        EXPECT_TRUE(connects[i].contains("\r\n" + cases[i].authorization + "\r\n"))
            << connects[i].data();
        // Through the tunnel the request still names the proxy's credentials and the whole
        // address, with the headers in the protocol's order.
        const QList<QByteArray> lines = requests[i].headers().trimmed().split('\n');
        ASSERT_EQ(lines.size(), 8);
        EXPECT_EQ(lines[0], "POST https://localhost/TokenService/TokenWS HTTP/1.1\r");
        EXPECT_EQ(lines[1], "Host: localhost\r");
        EXPECT_TRUE(lines[4].startsWith("Content-Length: "));
        EXPECT_EQ(lines[5], cases[i].authorization + '\r');
        EXPECT_EQ(lines[6], "Connection: close\r");
        EXPECT_TRUE(lines[7].startsWith("SOAPAction: "));
    }
}

// Whether a TLS 1.1 client handshake with the server succeeds.
bool acceptsTls11(int port) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool accepted = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        accepted = SSL_connect(ssl) == 1 && SSL_version(ssl) == TLS1_1_VERSION;
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ::close(fd);
    SSL_CTX_free(ctx);
    return accepted;
}

TEST(TransportTest, UntrustworthyServersAreRefusedBeforeAnyRequestByte) {
    struct Case {
        const char* name;
        QStringList arguments;
    };
    const auto certificate = [](const QString& stem) {
        return QStringList{QStringLiteral("--cert"),
                           ReferenceServiceProcess::pkiFile(stem + QStringLiteral("-chain.pem")),
                           QStringLiteral("--key"),
                           ReferenceServiceProcess::pkiFile(stem + QStringLiteral(".key"))};
    };
    const QList<Case> cases = {
        {"expired", certificate(QStringLiteral("server-expired"))},
        {"self-signed", certificate(QStringLiteral("server-selfsigned"))},
        {"issued for another host", certificate(QStringLiteral("server-wronghost"))},
        {"issued by an unknown CA", certificate(QStringLiteral("server-untrusted"))},
        {"TLS 1.1 only", {QStringLiteral("--tls1.1-only")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceServiceProcess service(scenarioWith(), c.arguments);
        ASSERT_TRUE(service.started()) << service.failure().toStdString();
        if (c.arguments.contains(QStringLiteral("--tls1.1-only"))) {
            ASSERT_TRUE(acceptsTls11(service.port())) << "the server must really speak TLS 1.1";
        }

        const CallResult result = TokenWsClient::call(
            service.transport(), ServiceOperation::GetTokenInfo, requestFor(service));

        EXPECT_NE(result.error, 0);
        EXPECT_FALSE(result.response);
        EXPECT_TRUE(service.requests().isEmpty()) << "the server saw application data";
    }
}

TEST(TransportTest, ServerThatStallsIsLeftWithinTheTimeLimit) {
    ReferenceServiceProcess service(scenarioWith(
        answering("getTokenInfo", {{QStringLiteral("mode"), QStringLiteral("stall")}})));
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    TransportSettings settings = service.transport();
    settings.limits.receiveSeconds = 1;
    settings.limits.transferSeconds = 2;
    QElapsedTimer timer;
    timer.start();

    const CallResult result =
        TokenWsClient::call(settings, ServiceOperation::GetTokenInfo, requestFor(service));

    EXPECT_NE(result.error, 0);
    // One second of silence, plus slack for a loaded machine; never the engine's five-second
    // wait for a polite TLS close.
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_EQ(service.requests().size(), 1);
}

TEST(TransportTest, AnswerThatTricklesIsLeftAtTheWholeTransferLimit) {
    ReferenceServiceProcess service(
        scenarioWith(answering("getTokenInfo", {{QStringLiteral("mode"), QStringLiteral("trickle")},
                                                {QStringLiteral("interval"), 0.3}})));
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    TransportSettings settings = service.transport();
    settings.limits.receiveSeconds = 5;
    settings.limits.transferSeconds = 2;
    QElapsedTimer timer;
    timer.start();

    const CallResult result =
        TokenWsClient::call(settings, ServiceOperation::GetTokenInfo, requestFor(service));

    EXPECT_NE(result.error, 0);
    EXPECT_LT(timer.elapsed(), 5000) << "no single wait reaches the receive limit";
}

TEST(TransportTest, SlowAnswerWithinTheLimitIsRead) {
    ReferenceServiceProcess service(
        scenarioWith(answering("getTokenInfo", {{QStringLiteral("mode"), QStringLiteral("slow")},
                                                {QStringLiteral("seconds"), 1.5}})));
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    TransportSettings settings = service.transport();
    settings.limits.receiveSeconds = 5;

    const CallResult result =
        TokenWsClient::call(settings, ServiceOperation::GetTokenInfo, requestFor(service));

    EXPECT_EQ(result.error, 0);
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->responseCode, 0);
}

TEST(TransportTest, EndlessAnswerStopsAtTheSizeLimitWithBoundedMemory) {
    ReferenceServiceProcess service(scenarioWith(
        answering("getTokenInfo", {{QStringLiteral("mode"), QStringLiteral("oversized")}})));
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    const TokenWSRequest request = requestFor(service);
    const long before = peakResidentKilobytes();

    const CallResult result =
        TokenWsClient::call(service.transport(), ServiceOperation::GetTokenInfo, request);

    EXPECT_NE(result.error, 0);
    EXPECT_FALSE(result.response);
#ifndef __SANITIZE_ADDRESS__
    // The limit is 32 MiB of answer; holding it a few times over is the most a reader may do.
    // (AddressSanitizer keeps freed blocks in its quarantine, so the figure would be its own.)
    EXPECT_LT(peakResidentKilobytes() - before, 128 * 1024);
#else
    static_cast<void>(before);
#endif
}

TEST(TransportTest, AnswerOverTheSizeLimitIsRefusedEvenWhenItsLengthIsAnnounced) {
    ReferenceServiceProcess service(scenarioWith(
        answering("getTokenInfo", {{QStringLiteral("mode"), QStringLiteral("oversized")},
                                   {QStringLiteral("bytes"), 40 * 1024 * 1024}})));
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    // The answer passes through a tunnel that counts it.
    TunnelProxy tunnel(service.port());
    TransportSettings settings = service.transport();
    settings.endpoint = QStringLiteral("https://127.0.0.1/TokenService/TokenWS");
    settings.proxy.host = QStringLiteral("127.0.0.1");
    settings.proxy.port = tunnel.port();

    const CallResult result =
        TokenWsClient::call(settings, ServiceOperation::GetTokenInfo, requestFor(service));

    EXPECT_NE(result.error, 0);
    EXPECT_FALSE(result.response);
    // Refused at its Content-Length: what arrived is what the sockets had buffered by then, far
    // below the 32 MiB a reader that waits for the limit takes in.
    EXPECT_LT(tunnel.bytesToClient(), 8 * 1024 * 1024);
}

TEST(TransportTest, TenMegabyteDocumentIsRead) {
    const int size = 10 * 1024 * 1024;
    ReferenceServiceProcess service(scenarioWith(
        {{QStringLiteral("digitalCertification"), QJsonObject{{QStringLiteral("size"), size}}}}));
    ASSERT_TRUE(service.started()) << service.failure().toStdString();

    const CallResult result = TokenWsClient::call(
        service.transport(), ServiceOperation::GetDigitalCertification, requestFor(service));

    ASSERT_EQ(result.error, 0);
    ASSERT_TRUE(result.response && result.response->digitalCertification);
    EXPECT_EQ(result.response->digitalCertification->size(), size);
    EXPECT_TRUE(result.response->digitalCertification->startsWith("%PDF-"));
}

TEST(TransportTest, ClosedPortMissingCaFileAndUnsafeAddressesAreTransportFailures) {
    ReferenceServiceProcess service(scenarioWith());
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    TransportSettings closedPort = service.transport();
    closedPort.endpoint = QStringLiteral("https://127.0.0.1:1/TokenService/TokenWS");
    TransportSettings noCaFile = service.transport();
    noCaFile.caFile = QStringLiteral("/nonexistent/ca-bundle.pem");
    // A configuration file may name any address; nothing is sent to these.
    TransportSettings plainHttp = service.transport();
    plainHttp.endpoint.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    TransportSettings injectedHeader = service.transport();
    injectedHeader.endpoint += QStringLiteral("\r\nX-Injected: 1");

    for (const TransportSettings& settings : {closedPort, noCaFile, plainHttp, injectedHeader}) {
        const CallResult result =
            TokenWsClient::call(settings, ServiceOperation::GetTokenInfo, requestFor(service));
        EXPECT_NE(result.error, 0) << settings.endpoint.toStdString();
    }
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST(TransportTest, ChangedCaFileIsReadAgain) {
    ReferenceServiceProcess service(scenarioWith());
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    QTemporaryDir directory;
    const QString caFile = directory.filePath(QStringLiteral("ca.pem"));
    const auto install = [&caFile](const QString& source) {
        QFile::remove(caFile);
        return QFile::copy(ReferenceServiceProcess::pkiFile(source), caFile);
    };
    TransportSettings settings = service.transport();
    settings.caFile = caFile;

    ASSERT_TRUE(install(QStringLiteral("untrusted-ca.pem")));
    EXPECT_NE(
        TokenWsClient::call(settings, ServiceOperation::GetTokenInfo, requestFor(service)).error, 0)
        << "the service's CA is not in that file";
    ASSERT_TRUE(install(QStringLiteral("ca-bundle.pem")));
    EXPECT_EQ(
        TokenWsClient::call(settings, ServiceOperation::GetTokenInfo, requestFor(service)).error,
        0);
}

}  // namespace
