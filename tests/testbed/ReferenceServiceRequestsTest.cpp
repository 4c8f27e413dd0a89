// The reference service answers requests as the authority's server does: only its own path and
// each operation's own action, its dates in UTC, and a refusal when a certificate cannot be
// issued. Requests are written by hand here, so the service is not judged by the client it tests.
#include "tests/service/ReferenceServiceProcess.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

namespace {

const QByteArray kSerial = "TM-REQUESTS-01";
const QByteArray kPath = "/TokenService/TokenWS";

QByteArray action(const char* operation) {
    return QByteArray(ReferenceServiceProcess::kNamespace) + "TokenWS/" + operation + "Request";
}

// One authenticated request of the operation; `extra` goes into its tokenWSRequest.
QByteArray envelope(const char* operation, const QByteArray& extra = {}) {
    const QByteArray code = QCryptographicHash::hash(kSerial + ReferenceServiceProcess::clientId() +
                                                         ReferenceServiceProcess::clientSecret(),
                                                     QCryptographicHash::Md5)
                                .toHex()
                                .toUpper();
    return QByteArray(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<SOAP-ENV:Envelope "
               "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"") +
           ReferenceServiceProcess::kNamespace + "\"><SOAP-ENV:Body><ns1:" + operation +
           "><tokenWSRequest><authenticationCode>" + code + "</authenticationCode>" + extra +
           "<tokenInfo><enableMenulink>false</enableMenulink><tokenSn>" + kSerial +
           "</tokenSn><useLanguageVN>false</useLanguageVN></tokenInfo></tokenWSRequest></ns1:" +
           operation + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A POST of the body; no SOAPAction header when soapAction is null.
QByteArray post(const QByteArray& path, const QByteArray& soapAction, const QByteArray& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n" +
           (soapAction.isNull() ? QByteArray() : "SOAPAction: \"" + soapAction + "\"\r\n") +
           "\r\n" + body;
}

// Sends the bytes over TLS and reads the answer until the service closes the connection.
QByteArray exchange(int port, const QByteArray& request) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    SSL* ssl = SSL_new(ctx);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.constData(), int(request.size())) == int(request.size())) {
        char buffer[4096];
        int n = 0;
        while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
            answer.append(buffer, n);
        }
    }
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(ctx);
    return answer;
}

QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

class ReferenceServiceRequests : public ::testing::Test {
protected:
    void start(const QJsonObject& token) {
        service_ = std::make_unique<ReferenceServiceProcess>(QJsonObject{
            {QStringLiteral("tokens"), QJsonObject{{QString::fromLatin1(kSerial), token}}}});
        ASSERT_TRUE(service_->started()) << service_->failure().toStdString();
    }
    QByteArray send(const QByteArray& request) { return exchange(service_->port(), request); }

    std::unique_ptr<ReferenceServiceProcess> service_;
};

struct RequestCase {
    const char* name;
    QByteArray path;
    QByteArray soapAction;
    const char* statusLine;
    const char* inBody;
};

TEST_F(ReferenceServiceRequests, OnlyItsPathAndEachOperationsOwnActionAreAnswered) {
    // The first answer of the list is used up by the first call answered: a refused request
    // must not take it.
    start(parse(R"({"answers": {"getTokenInfo": [
        {"response": {"responseMessage": "first answered call"}},
        {"response": {"responseMessage": "later call"}}]}})"));
    const QByteArray right = action("getTokenInfo");
    const RequestCase refused[] = {
        {"root path", "/", right, "HTTP/1.1 404 ", "404 Not Found"},
        {"longer path", kPath + "/extra", right, "HTTP/1.1 404 ", "404 Not Found"},
        {"other case", "/tokenservice/tokenws", right, "HTTP/1.1 404 ", "404 Not Found"},
        {"whole address, other path", "https://127.0.0.1/TokenService", right, "HTTP/1.1 404 ",
         "404 Not Found"},
        {"other operation's action", kPath, action("getRequest"), "HTTP/1.1 500 ",
         "<faultcode>SOAP-ENV:Client</faultcode>"},
        {"other namespace", kPath, "http://other.test/TokenWS/getTokenInfoRequest", "HTTP/1.1 500 ",
         "<faultcode>SOAP-ENV:Client</faultcode>"},
        {"no action", kPath, QByteArray(), "HTTP/1.1 500 ",
         "<faultcode>SOAP-ENV:Client</faultcode>"},
    };
    for (const RequestCase& c : refused) {
        const QByteArray answer = send(post(c.path, c.soapAction, envelope("getTokenInfo")));
        EXPECT_TRUE(answer.startsWith(c.statusLine)) << c.name << ": " << answer.constData();
        EXPECT_TRUE(answer.contains(c.inBody)) << c.name << ": " << answer.constData();
        EXPECT_FALSE(answer.contains("<return>")) << c.name;
    }
    // As a proxy passes it on: the whole address, here with a query.
    const QByteArray answered =
        send(post("https://127.0.0.1" + kPath + "?query", right, envelope("getTokenInfo")));
    EXPECT_TRUE(answered.startsWith("HTTP/1.1 200 OK")) << answered.constData();
    EXPECT_TRUE(answered.contains("<responseMessage>first answered call</responseMessage>"))
        << answered.constData();

    const QList<RecordedRequest> records = service_->requests();
    ASSERT_EQ(records.size(), qsizetype(std::size(refused)) + 1);
    for (size_t i = 0; i < std::size(refused); ++i) {
        EXPECT_EQ(records[qsizetype(i)].summary.value(QStringLiteral("operation")),
                  QStringLiteral("refused"))
            << refused[i].name;
    }
    EXPECT_EQ(records.last().summary.value(QStringLiteral("operation")),
              QStringLiteral("getTokenInfo"));
}

TEST_F(ReferenceServiceRequests, ScenarioDatesAreUtcWhateverTheServicesTimeZone) {
    // The service inherits the zone; seven hours east of UTC all year.
    qputenv("TZ", "Asia/Ho_Chi_Minh");
    ::tzset();
    std::tm local{};
    const std::time_t now = std::time(nullptr);
    ASSERT_EQ(::localtime_r(&now, &local)->tm_gmtoff, 7 * 3600) << "no zone data for the test";
    start(parse(R"({"workItems": [{"type": "RENEWAL", "requestId": 5,
                                   "expirationContractDt": "2030-01-02T03:04:05Z"}]})"));
    qunsetenv("TZ");

    const QByteArray answer = send(post(kPath, action("getTokenInfo"), envelope("getTokenInfo")));

    EXPECT_TRUE(
        answer.contains("<expirationContractDt>2030-01-02T03:04:05Z</expirationContractDt>"))
        << answer.constData();
}

TEST_F(ReferenceServiceRequests, ARequestThatCannotBeIssuedIsRefused) {
    start({});
    const QByteArray notARequest = QByteArray("not a certificate request").toBase64();

    const QByteArray answer =
        send(post(kPath, action("sendCsr"),
                  envelope("sendCsr", "<certificateRequests><csr>" + notARequest +
                                          "</csr><requestId>8</requestId><type>ISSUE</type>"
                                          "</certificateRequests>")));

    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << answer.constData();
    EXPECT_TRUE(answer.contains("<responseCode>4</responseCode>")) << answer.constData();
    EXPECT_TRUE(
        answer.contains("<responseMessage>The certificate could not be issued.</responseMessage>"));
    EXPECT_FALSE(answer.contains("<certificate>"));
}

}  // namespace
