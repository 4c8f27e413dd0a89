// The reference service answers requests as the authority's server does: only its own path and
// each operation's own action, its dates in UTC, certificates issued from the request alone, keys
// escrowed with it opened and matched before anything is issued, authentication codes that serve
// until their request has its certificate. Requests are written by hand here, so the service is
// not judged by the client it tests.
#include "tests/service/ReferenceServiceProcess.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <memory>

namespace {

// Used in three places that must agree: the scenario's token entry, the tokenSn of each request
// and the hash that authenticates it.
const QByteArray kSerial = "TM-REQUESTS-01";
const QByteArray kPath = "/TokenService/TokenWS";

// The action is the namespace, then "TokenWS/", the operation and "Request", so getTokenInfo ends
// in "TokenWS/getTokenInfoRequest".
QByteArray action(const char* operation) {
    return QByteArray(ReferenceServiceProcess::kNamespace) + "TokenWS/" + operation + "Request";
}

// One authenticated request of the operation; `extra` goes into its tokenWSRequest.
QByteArray envelope(const char* operation, const QByteArray& extra = {}) {
    // The code is the MD5 of serial, client id and client secret joined in this order, as 32
    // upper-case hex digits. It covers no other part of the request, so one serial has the same
    // code for every operation.
    const QByteArray code = QCryptographicHash::hash(kSerial + ReferenceServiceProcess::clientId() +
                                                         ReferenceServiceProcess::clientSecret(),
                                                     QCryptographicHash::Md5)
                                .toHex()
                                .toUpper();
    // extra is inserted as it stands, without escaping, so callers must pass well-formed XML. The
    // operation names the body element here, while the SOAPAction is given separately to post(),
    // which lets a test make the two disagree.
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
    // The length counts bytes, so the Vietnamese text in a body is measured correctly.
    // "Connection: close" is needed because exchange() reads until the service hangs up. Only a
    // null soapAction leaves the header out; an empty one that is not null would still send it
    // with empty quotes.
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n" +
           (soapAction.isNull() ? QByteArray() : "SOAPAction: \"" + soapAction + "\"\r\n") +
           "\r\n" + body;
}

// Sends the bytes over TLS and reads the answer until the service closes the connection.
QByteArray exchange(int port, const QByteArray& request) {
    // Any step that fails leaves the answer empty or short and reports nothing itself; the
    // caller's checks of the status line and body then fail.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Each read waits at most 30 seconds. A service that keeps the connection open ends the loop
    // below with what has arrived so far and does not hang the test.
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    SSL* ssl = SSL_new(ctx);
    // The chain stops at the first failure, so nothing is written before the handshake is done and
    // nothing is read unless the whole request went out.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.constData(), int(request.size())) == int(request.size())) {
        char buffer[4096];
        int n = 0;
        // SSL_read gives 0 when the service closes and a negative value on an error or timeout;
        // both end the loop.
        while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
            answer.append(buffer, n);
        }
    }
    // SSL_set_fd does not hand over ownership of the descriptor, so freeing the SSL object leaves
    // it open and it is closed separately.
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(ctx);
    return answer;
}

// Malformed JSON becomes an empty object without a word, so a broken scenario literal shows up
// only in the answers.
QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using RequestPtr = std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)>;
using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Makes a fresh pair at each call, so two calls give keys that do not match each other; the escrow
// test depends on that.
KeyPtr newKey() {
    return KeyPtr(EVP_RSA_gen(2048), EVP_PKEY_free);
}

// A request signed by key, its subject in the order the client's name encoder writes it: the
// country first, the common name last.
RequestPtr signingRequest(EVP_PKEY* key, const QString& commonName) {
    RequestPtr request(X509_REQ_new(), X509_REQ_free);
    // The name belongs to the request: entries added through this pointer change the request
    // itself, and it must not be freed.
    X509_NAME* name = X509_REQ_get_subject_name(request.get());
    // The organisation contains a comma, which is plain data here but has to be escaped in the
    // textual subject that csrEntry sends.
    const std::pair<const char*, QString> fields[] = {
        {"C", QStringLiteral("VN")},
        {"ST", QStringLiteral("Hà Nội")},
        {"L", QStringLiteral("Ba Đình")},
        {"emailAddress", QStringLiteral("office@example.test")},
        {"OU", QStringLiteral("Finance")},
        {"O", QStringLiteral("Norvane, Demo")},
        {"UID", QStringLiteral("MST:0101234567")},
        {"CN", commonName},
    };
    for (const auto& [field, value] : fields) {
        const QByteArray utf8 = value.toUtf8();
        // The first -1 lets OpenSSL measure the value up to its terminating zero, which QByteArray
        // supplies. The second, with the 0 after it, appends each entry at the end as a component
        // of its own, so the table's order is the order in the subject.
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(utf8.constData()), -1, -1,
                                   0);
    }
    X509_REQ_set_pubkey(request.get(), key);
    // Signing comes last because the signature covers the subject and the public key; a change
    // made after it would make the request fail verification.
    X509_REQ_sign(request.get(), key, EVP_sha256());
    return request;
}

// Serves any OpenSSL type that has an i2d function, so requests, names and private keys are
// encoded in the same way.
template <class T>
QByteArray derOf(const T* object, int (*encode)(const T*, unsigned char**)) {
    // The first pass has no buffer and only returns the length, which sizes the array for the
    // second.
    QByteArray der(encode(object, nullptr), '\0');
    // The encoder moves the pointer it is given past what it wrote, so it gets a separate cursor
    // and the array's own start is kept.
    auto* cursor = reinterpret_cast<unsigned char*>(der.data());
    encode(object, &cursor);
    return der;
}

// The request is a temporary that lives until the end of this statement, long enough to be
// encoded.
QByteArray requestDer(EVP_PKEY* key, const QString& commonName) {
    return derOf<X509_REQ>(signingRequest(key, commonName).get(), i2d_X509_REQ);
}

// Gives the unencrypted PKCS#8 form of the key; the sealing is applied on top of it by
// sealedForService.
QByteArray pkcs8Der(EVP_PKEY* key) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        EVP_PKEY2PKCS8(key), PKCS8_PRIV_KEY_INFO_free);
    return derOf<PKCS8_PRIV_KEY_INFO>(info.get(), i2d_PKCS8_PRIV_KEY_INFO);
}

// bytes sealed as a client escrows a key: in pieces of 245 bytes, each encrypted with RSA PKCS#1
// v1.5 to the service's 2048-bit certificate, the 256-byte blocks concatenated, as base64 in lines
// of 64 characters ending with CR LF, the CR written as XML writes it.
QByteArray sealedForService(const QByteArray& bytes) {
    // A certificate file that cannot be read or parsed gives an empty text, and the case that
    // expects a certificate for its own key then fails.
    QFile file(ReferenceServiceProcess::pkiFile(QStringLiteral("service.pem")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray pem = file.readAll();
    // The BIO reads from pem in place without copying, so pem has to stay alive until the
    // certificate is parsed.
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    CertificatePtr certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509_free);
    BIO_free(bio);
    if (!certificate) {
        return {};
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(X509_get0_pubkey(certificate.get()), nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_encrypt_init(context.get());
    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
    QByteArray blocks;
    // PKCS#1 v1.5 padding takes at least 11 bytes of a 256-byte block, which leaves 245 for data.
    // So 600 bytes go as pieces of 245, 245 and 110 and come out as three blocks, 768 bytes.
    for (qsizetype at = 0; at < bytes.size(); at += 245) {
        const QByteArray piece = bytes.mid(at, 245);
        unsigned char block[256];
        // The length goes in as the room available and comes out as the bytes written, so it is
        // set anew for each piece.
        size_t length = sizeof block;
        EVP_PKEY_encrypt(context.get(), block, &length,
                         reinterpret_cast<const unsigned char*>(piece.constData()), piece.size());
        blocks.append(reinterpret_cast<const char*>(block), qsizetype(length));
    }
    const QByteArray base64 = blocks.toBase64();
    QByteArray text;
    // The last line gets its ending even when it is shorter than 64 characters. The CR is a
    // character reference because an XML parser turns a literal CR LF into a single LF. The 768
    // bytes of three blocks make 1024 characters, or 16 lines.
    for (qsizetype at = 0; at < base64.size(); at += 64) {
        text += base64.mid(at, 64) + "&#13;\n";
    }
    return text;
}

// One sendCsr entry of a registration; escrow holds the fields of an escrowed key, if any.
QByteArray csrEntry(const QByteArray& csrDer, int requestId, const QByteArray& escrow = {}) {
    // The textual subject is fixed and differs from the one signingRequest puts in the CSR. A
    // certificate made from this text, and not from the request, would therefore be noticed.
    return "<certificateRequests><certType>ENTERPRISE</certType><csr>" + csrDer.toBase64() +
           "</csr>" + escrow + "<requestId>" + QByteArray::number(requestId) +
           "</requestId><subjectDn>CN=Norvane Demo Company, O=Norvane\\, Demo, ST=Hà Nội, "
           "C=VN</subjectDn><type>ISSUE</type></certificateRequests>";
}

// The default encryptionId of 3 goes with the sealing of sealedForService. Passing another number
// leaves the sealed text as it is and changes only what the service is told about it.
QByteArray escrowFields(const QByteArray& sealed, int encryptionId = 3) {
    return "<encryptionId>" + QByteArray::number(encryptionId) +
           "</encryptionId><encryptionKey></encryptionKey><pkcs8PrivateKey>" + sealed +
           "</pkcs8PrivateKey>";
}

// Takes the first element of that name, which must have no attributes. The closing bracket is part
// of the search, so "certificate" does not match "certificateRequests". For name "otp" in
// "<otp>12</otp>" the tags are found at 0 and 7, and mid(5, 2) gives "12". A missing tag gives an
// empty result.
QByteArray elementText(const QByteArray& xml, const QByteArray& name) {
    const qsizetype start = xml.indexOf("<" + name + ">");
    const qsizetype end = xml.indexOf("</" + name + ">", start);
    return start < 0 || end < 0 ? QByteArray()
                                : xml.mid(start + name.size() + 2, end - start - name.size() - 2);
}

// Without a certificate element the DER is empty and the pointer comes back null, so callers
// assert on it before they use it.
CertificatePtr issuedCertificate(const QByteArray& answer) {
    const QByteArray der = QByteArray::fromBase64(elementText(answer, "certificate"));
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    return CertificatePtr(d2i_X509(nullptr, &cursor, long(der.size())), X509_free);
}

// Whether the test PKI's CA database holds a certificate with this common name.
bool caIssued(const QString& commonName) {
    // The index of `openssl ca` keeps each subject on one line in the form "/C=.../CN=...", so a
    // plain search for the name is enough. An index that cannot be opened also reads as not
    // issued.
    QFile index(ReferenceServiceProcess::pkiFile(QStringLiteral("ca/index.txt")));
    return index.open(QIODevice::ReadOnly) &&
           index.readAll().contains("/CN=" + commonName.toUtf8());
}

// A common name that no other run of the tests, sharing the PKI, gives a certificate.
QString uniqueName(const char* what) {
    // The tail is 64 random bits in hexadecimal. It is also what makes a hit in caIssued belong to
    // this run, since the CA's index keeps the entries of earlier ones.
    return QStringLiteral("%1 %2")
        .arg(QLatin1String(what))
        .arg(QRandomGenerator::global()->generate64(), 0, 16);
}

// Each test has its own service process but shares the PKI and its CA database with the others.
// start() must come before send() and call(), which use service_ without checking it.
class ReferenceServiceRequests : public ::testing::Test {
protected:
    // Files the token under kSerial, the serial every envelope names. The assertion ends only this
    // helper, so the test body goes on after a failed start.
    void start(const QJsonObject& token) {
        service_ = std::make_unique<ReferenceServiceProcess>(QJsonObject{
            {QStringLiteral("tokens"), QJsonObject{{QString::fromLatin1(kSerial), token}}}});
        ASSERT_TRUE(service_->started()) << service_->failure().toStdString();
    }
    QByteArray send(const QByteArray& request) { return exchange(service_->port(), request); }
    // Sends a well-formed call to the right path, with the action that matches its operation.
    // Tests that need a mismatch build the request from post() and envelope() themselves.
    QByteArray call(const char* operation, const QByteArray& extra) {
        return send(post(kPath, action(operation), envelope(operation, extra)));
    }

    std::unique_ptr<ReferenceServiceProcess> service_;
};

// statusLine is compared with the start of the answer, inBody is looked for anywhere in it.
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
    // A wrong path is refused as plain HTTP with 404, a wrong or absent action on the right path
    // as a SOAP client fault with 500. The body is a valid getTokenInfo call in every row, so only
    // the path or the action can be the cause.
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
        // The operation's result comes in a return element, so its absence shows that the
        // operation was not answered in addition to the error.
        EXPECT_FALSE(answer.contains("<return>")) << c.name;
    }
    // As a proxy passes it on: the whole address, here with a query.
    const QByteArray answered =
        send(post("https://127.0.0.1" + kPath + "?query", right, envelope("getTokenInfo")));
    // Seven refused calls came before this one. Had any of them taken an answer from the list,
    // this would read "later call".
    EXPECT_TRUE(answered.startsWith("HTTP/1.1 200 OK")) << answered.constData();
    EXPECT_TRUE(answered.contains("<responseMessage>first answered call</responseMessage>"))
        << answered.constData();

    const QList<RecordedRequest> records = service_->requests();
    // Refused requests are recorded too, in the order sent: 7 refused and 1 answered make 8
    // records. The loop below relies on this to pair record i with row i.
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
    // The C library falls back to UTC when it does not know a zone, and the test would then pass
    // without testing anything. Checking for an offset of 25200 seconds rules that out.
    std::tm local{};
    const std::time_t now = std::time(nullptr);
    ASSERT_EQ(::localtime_r(&now, &local)->tm_gmtoff, 7 * 3600) << "no zone data for the test";
    start(parse(R"({"workItems": [{"type": "RENEWAL", "requestId": 5,
                                   "expirationContractDt": "2030-01-02T03:04:05Z"}]})"));
    // The service took over the environment when it started, so the variable can go now and does
    // not reach services started by later tests.
    qunsetenv("TZ");

    const QByteArray answer = send(post(kPath, action("getTokenInfo"), envelope("getTokenInfo")));

    // Reading the scenario's time as local would move it by seven hours, 03:04:05 on 2 January
    // becoming 20:04:05 UTC on 1 January.
    EXPECT_TRUE(
        answer.contains("<expirationContractDt>2030-01-02T03:04:05Z</expirationContractDt>"))
        << answer.constData();
}

TEST_F(ReferenceServiceRequests, ARequestThatCannotBeIssuedIsRefused) {
    start({});
    const KeyPtr key = newKey();
    const QString brokenName = uniqueName("Broken signature");
    QByteArray brokenSignature = requestDer(key.get(), brokenName);
    // The signature is the last part of the encoding, so flipping the lowest bit of the last byte
    // leaves a request that still parses and fails only when its signature is verified.
    brokenSignature[brokenSignature.size() - 1] = char(brokenSignature.back() ^ 0x01);
    const struct {
        const char* name;
        QByteArray csr;
    } cases[] = {
        {"not a request", QByteArray("not a certificate request")},
        {"signature that does not verify", brokenSignature},
    };
    for (const auto& c : cases) {
        const QByteArray answer = call("sendCsr", csrEntry(c.csr, 8));

        // A request that cannot be issued is an ordinary answer with its own response code, not a
        // SOAP fault, hence the status 200.
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << c.name << ": " << answer.constData();
        EXPECT_TRUE(answer.contains("<responseCode>4</responseCode>")) << c.name;
        EXPECT_TRUE(answer.contains(
            "<responseMessage>The certificate could not be issued.</responseMessage>"))
            << c.name;
        EXPECT_FALSE(answer.contains("<certificate>")) << c.name;
    }
    // Looks beyond the answer: the CA must not have issued for the broken request at all. The
    // other case has no common name to look for.
    EXPECT_FALSE(caIssued(brokenName));
}

TEST_F(ReferenceServiceRequests, IssuedCertificateHasTheRequestsSubjectAndKeyForTheSetDays) {
    start(parse(R"({"issueCertificates": {"days": 30}})"));
    const KeyPtr key = newKey();
    // A common name with Vietnamese letters, so that the comparison of the subjects below also
    // covers text outside ASCII.
    const RequestPtr request = signingRequest(key.get(), QStringLiteral("Nguyễn Văn An"));

    const QByteArray answer =
        call("sendCsr", csrEntry(derOf<X509_REQ>(request.get(), i2d_X509_REQ), 12));

    ASSERT_TRUE(answer.contains("<responseCode>0</responseCode>")) << answer.constData();
    // These values come from the entry that was sent, not from the certificate: the answer has to
    // repeat them so that it can be matched to its registration.
    for (const char* field :
         {"<requestId>12</requestId>", "<type>ISSUE</type>", "<certType>ENTERPRISE</certType>",
          "<subjectDn>CN=Norvane Demo Company, O=Norvane\\, Demo, ST=Hà "
          "Nội, C=VN</subjectDn>"}) {
        EXPECT_TRUE(answer.contains(field)) << field;
    }
    const CertificatePtr certificate = issuedCertificate(answer);
    ASSERT_TRUE(certificate) << answer.constData();
    // The same names of the same string types in the same order.
    EXPECT_EQ(derOf<X509_NAME>(X509_get_subject_name(certificate.get()), i2d_X509_NAME),
              derOf<X509_NAME>(X509_REQ_get_subject_name(request.get()), i2d_X509_NAME));
    // Compared with 1 because EVP_PKEY_eq also returns negative values, for keys of different
    // types or an unsupported comparison, and those would count as true.
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(certificate.get()), key.get()), 1);
    int days = 0;
    int seconds = 0;
    // The difference comes in two parts, whole days and remaining seconds. Exactly 30 days are 30
    // and 0; a validity one second longer would show as 30 and 1.
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()),
                             X509_get0_notAfter(certificate.get())),
              1);
    EXPECT_EQ(days, 30);
    EXPECT_EQ(seconds, 0);
}

TEST_F(ReferenceServiceRequests, EscrowedKeysAreOpenedAndMustBelongToTheRequestBeforeAnyIssue) {
    start({});
    // Shared by all rows, while each row makes its own key for the request, so this one is a valid
    // key that belongs to none of them.
    const KeyPtr otherKey = newKey();
    enum class Escrow { OwnKey, OtherPairsKey, CutShort, RandomBlocks, NotBase64, SealedOtherwise };
    // opened and matchesCsr are what the service must record about the escrowed key, apart from
    // what it answers. A key that opens but belongs to another pair is told apart from one that
    // cannot be opened, though both are answered with 6.
    const struct {
        const char* name;
        Escrow escrow;
        int responseCode;
        bool opened;
        bool matchesCsr;
    } cases[] = {
        {"its own key", Escrow::OwnKey, 0, true, true},
        {"another pair's key", Escrow::OtherPairsKey, 6, true, false},
        {"its own key without the last block", Escrow::CutShort, 6, false, false},
        {"random blocks", Escrow::RandomBlocks, 6, false, false},
        {"not base64", Escrow::NotBase64, 6, false, false},
        // Answered as before: the reference service holds no key for other sealings.
        {"sealed with another encryptionId", Escrow::SealedOtherwise, 0, false, false},
    };
    // Counts up before each call, so the rows use 101 to 106 and a record left from an earlier row
    // cannot pass for the current one.
    int requestId = 100;
    for (const auto& c : cases) {
        const KeyPtr key = newKey();
        const QString name = uniqueName("Escrow");
        QByteArray fields;
        switch (c.escrow) {
            case Escrow::OwnKey:
                fields = escrowFields(sealedForService(pkcs8Der(key.get())));
                break;
            case Escrow::OtherPairsKey:
                fields = escrowFields(sealedForService(pkcs8Der(otherKey.get())));
                break;
            case Escrow::CutShort: {
                const QByteArray der = pkcs8Der(key.get());
                // The integer division drops the last, partial piece: a key of 1217 bytes keeps
                // 1217 / 245 * 245 = 980. The blocks that remain are sealed properly, but together
                // they are only part of a key.
                fields = escrowFields(sealedForService(der.left(der.size() / 245 * 245)));
                break;
            }
            case Escrow::RandomBlocks: {
                // 512 bytes are two blocks of the right size, filled as 128 numbers of 32 bits.
                // Length and base64 are thus in order, and the content is what must fail.
                QByteArray noise(512, '\0');
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.data()),
                                                      noise.size() / 4);
                fields = escrowFields(noise.toBase64());
                break;
            }
            case Escrow::NotBase64:
                fields = escrowFields("this is *not* base64");
                break;
            case Escrow::SealedOtherwise:
                // The key is sealed just as in the first row. Only the encryptionId of 1 differs,
                // so the row shows that the number decides whether the service tries to open it.
                fields = escrowFields(sealedForService(pkcs8Der(key.get())), 1);
                break;
        }
        ++requestId;

        const QByteArray answer =
            call("sendCsr", csrEntry(requestDer(key.get(), name), requestId, fields));

        EXPECT_TRUE(answer.contains("<responseCode>" + QByteArray::number(c.responseCode) +
                                    "</responseCode>"))
            << c.name << ": " << answer.constData();
        const bool issued = c.responseCode == 0;
        EXPECT_EQ(answer.contains("<certificate>"), issued) << c.name;
        // The answer alone could hide a certificate that was made and then withheld. The CA's
        // index shows that the key was checked before anything was issued.
        EXPECT_EQ(caIssued(name), issued) << c.name;
        if (!issued) {
            EXPECT_TRUE(
                answer.contains("<responseMessage>The escrowed private key could not be "
                                "opened, or it does not belong to the certificate "
                                "request.</responseMessage>"))
                << c.name;
        }
        // The exchange above has ended by now, so the last record is the one of this call.
        const QJsonObject record = service_->requests().last().summary;
        const QJsonArray escrow = record.value(QStringLiteral("escrow")).toArray();
        ASSERT_EQ(escrow.size(), 1) << c.name;
        const QJsonObject found = escrow.first().toObject();
        EXPECT_EQ(found.value(QStringLiteral("requestId")).toInt(), requestId) << c.name;
        EXPECT_EQ(found.value(QStringLiteral("opened")).toBool(), c.opened) << c.name;
        EXPECT_EQ(found.value(QStringLiteral("matchesCsr")).toBool(), c.matchesCsr) << c.name;
        // A reason is recorded whenever the key was not matched to the request. That includes the
        // row with another encryptionId, where the certificate is issued all the same.
        EXPECT_EQ(found.contains(QStringLiteral("reason")), !c.matchesCsr) << c.name;
    }
}

TEST_F(ReferenceServiceRequests, ACodeServesUntilItsRequestIsIssuedAndIsThenUsed) {
    // Request 7 stands under two codes, alone and beside request 8, and 9 is under a third.
    // Issuing 7 must therefore use up the first code, shorten the second and leave the third as it
    // was.
    start(parse(R"({"pendingRequests": {
        "111111": [{"type": "ISSUE", "requestId": 7, "sessionId": "s7"}],
        "222222": [{"type": "ISSUE", "requestId": 7, "sessionId": "s7"},
                   {"type": "ISSUE", "requestId": 8, "sessionId": "s8"}],
        "333333": [{"type": "ISSUE", "requestId": 9, "sessionId": "s9"}]}})"));
    const auto getRequest = [this](const char* otp) {
        return call("getRequest", QByteArray("<otp>") + otp + "</otp>");
    };
    const KeyPtr key = newKey();
    // One CSR serves for both sendCsr calls, so the escrow fields are the only difference between
    // the refused call and the issued one.
    const QByteArray csr = requestDer(key.get(), uniqueName("One-use code"));

    EXPECT_TRUE(getRequest("111111").contains("<requestId>7</requestId>"));
    // A refused sendCsr uses nothing up.
    ASSERT_TRUE(call("sendCsr", csrEntry(csr, 7, escrowFields("bm90IGEga2V5")))
                    .contains("<responseCode>6</responseCode>"));
    // The code has by now been fetched and followed by a refused sendCsr, and it still gives the
    // request. Only issuing ends it.
    EXPECT_TRUE(getRequest("111111").contains("<requestId>7</requestId>"));
    ASSERT_TRUE(call("sendCsr", csrEntry(csr, 7)).contains("<responseCode>0</responseCode>"));

    const QByteArray used = getRequest("111111");
    // A used code answers 5 and an unknown one 2, as the last check shows, so the holder of a used
    // code is told what happened to it.
    EXPECT_TRUE(used.contains("<responseCode>5</responseCode>")) << used.constData();
    EXPECT_TRUE(used.contains(
        "<responseMessage>This authentication code has already been used.</responseMessage>"));
    EXPECT_FALSE(used.contains("<certificateRequests>"));
    const QByteArray shared = getRequest("222222");
    EXPECT_TRUE(shared.contains("<responseCode>0</responseCode>"));
    // What is used up is the request, not the code: 7 was issued through the other code's
    // registration and disappears here too, while 8 can still be fetched.
    EXPECT_FALSE(shared.contains("<requestId>7</requestId>")) << shared.constData();
    EXPECT_TRUE(shared.contains("<requestId>8</requestId>"));
    EXPECT_TRUE(getRequest("333333").contains("<requestId>9</requestId>"));
    EXPECT_TRUE(getRequest("999999").contains("<responseCode>2</responseCode>"));
}

}  // namespace
