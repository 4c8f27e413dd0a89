// What goes on the wire, checked on the bytes the reference service received, and what the client
// makes of the answers it reads.
#include "service/CallFrame.h"
#include "service/TokenWsClient.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/support/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

using namespace TokenWs;

// The expected envelope and JSON below spell this serial out as text, so a change here has to be
// made there too.
const QString kSerial = QStringLiteral("TM0123456789");

// Text that is not valid JSON gives an empty object rather than an error, so a slip in a literal
// shows up later as a mismatch in the comparison.
QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A scenario that knows kSerial; answers optionally overrides some operations' answers.
QJsonObject scenarioWith(const QJsonObject& token = {}) {
    // The result has the shape {"tokens": {"TM0123456789": token}}; with the default argument the
    // serial is known and nothing is overridden.
    return {{QStringLiteral("tokens"), QJsonObject{{kSerial, token}}}};
}

// Runs a reference service process for one test. A test calls start() first, because the other
// helpers dereference service_, then makes its calls and looks at what the service recorded.
// GoogleTest builds a new fixture for each test, so requests recorded by one test are not seen by
// another.
class WireFormatTest : public ::testing::Test {
protected:
    void start(const QJsonObject& token = {}) {
        service_ = std::make_unique<ReferenceServiceProcess>(scenarioWith(token));
        ASSERT_TRUE(service_->started()) << service_->failure().toStdString();
    }

    // Builds the request through ServiceCallFrame, with inputs that the running service supplies
    // for kSerial, so the tests check the fields the frame itself fills in. The text lookup
    // returns empty strings, as no test here looks at displayed text.
    TokenWSRequest frameRequest(bool vietnamese = false) const {
        CallFrameInputs inputs = service_->frameInputs(kSerial);
        inputs.vietnamese = vietnamese;
        ScriptedDialogs dialogs;
        return ServiceCallFrame(inputs, dialogs, [](TextId) { return QString(); }).newRequest();
    }

    // Sends one request over the service's transport and waits for the result. The service records
    // it, so the number of calls a test makes decides how many entries requests() holds.
    CallResult call(ServiceOperation operation, const TokenWSRequest& request) const {
        return TokenWsClient::call(service_->transport(), operation, request);
    }

    // Uses EXPECT_EQ because the ASSERT macros cannot be used in a function that returns a value.
    // With no request recorded, value(0) gives a default-constructed entry, so the caller's
    // comparison fails instead of reading past the end of the list.
    RecordedRequest onlyRequest() const {
        const QList<RecordedRequest> requests = service_->requests();
        EXPECT_EQ(requests.size(), 1);
        return requests.value(0);
    }

    // Null until start() has run; the process object is destroyed together with the fixture.
    std::unique_ptr<ReferenceServiceProcess> service_;
};

TEST_F(WireFormatTest, HeadersAreThoseOfTheProtocolInItsOrder) {
    start();
    ASSERT_EQ(call(ServiceOperation::GetTokenInfo, frameRequest()).error, 0);

    const RecordedRequest request = onlyRequest();
    // Splitting at '\n' leaves the '\r' on each line but the last, where trimmed() has removed it.
    // That is why the SOAPAction line below is the one expected without '\r'.
    const QList<QByteArray> lines = request.headers().trimmed().split('\n');
    // The port and the body length differ between runs or requests, so both are taken from the
    // service and the recorded body. The lists are compared whole: a header that is added, missing
    // or moved fails the test.
    const QList<QByteArray> expected = {
        "POST /TokenService/TokenWS HTTP/1.1\r",
        "Host: 127.0.0.1:" + QByteArray::number(service_->port()) + '\r',
        "User-Agent: gSOAP/2.8\r",
        "Content-Type: text/xml; charset=utf-8\r",
        "Content-Length: " + QByteArray::number(request.body().size()) + '\r',
        "Connection: close\r",
        "SOAPAction: \"http://tokenws.norvane.test/TokenWS/getTokenInfoRequest\"",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(WireFormatTest, EnvelopeIsLiteralWithUnqualifiedChildrenAndOnlyTheFrameFields) {
    start();
    // Passing true makes the frame ask for Vietnamese, which the expected body shows as
    // useLanguageVN true.
    ASSERT_EQ(call(ServiceOperation::GetTokenInfo, frameRequest(true)).error, 0);

    // Computed again from the serial and the client's id and secret, so the comparison also proves
    // that the frame derived its code from these same three values.
    const QByteArray code = authenticationCode(kSerial, ReferenceServiceProcess::clientId(),
                                               ReferenceServiceProcess::clientSecret());
    // The comparison is byte for byte, so element order, namespace declarations and the CRLF after
    // the envelope all count. The tokenVersion value is itself a small JSON text: its line breaks
    // are written as &#xA; while its quotes stay as they are, since element content does not need
    // them escaped. Fields the frame leaves unset have no element at all.
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:ns1=\"http://tokenws.norvane.test/\">"
        "<SOAP-ENV:Body><ns1:getTokenInfo><tokenWSRequest>"
        "<authenticationCode>" +
        code +
        "</authenticationCode>"
        "<tokenInfo><enableMenulink>false</enableMenulink>"
        "<tokenSn>TM0123456789</tokenSn>"
        "<tokenVersion>{&#xA;    \"version\" : \"HARD_TOKEN_DOROD2003\",&#xA;"
        "    \"releaseDt\" : \"191108\"&#xA;}</tokenVersion>"
        "<useLanguageVN>true</useLanguageVN></tokenInfo>"
        "</tokenWSRequest></ns1:getTokenInfo></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
    EXPECT_EQ(onlyRequest().body(), expected);
}

TEST_F(WireFormatTest, EveryOperationHasItsBodyElementAndSoapAction) {
    start();
    // This list is written by hand; a new operation is covered here once it has been added.
    const QList<ServiceOperation> operations = {
        ServiceOperation::GetTokenInfo,    ServiceOperation::SetStatusInfo,
        ServiceOperation::GetRequest,      ServiceOperation::GetCertificationProfilesAndCAs,
        ServiceOperation::SendCsr,         ServiceOperation::RequestCertificate,
        ServiceOperation::RequestUnlock,   ServiceOperation::GetCustomerInfo,
        ServiceOperation::SetCustomerInfo, ServiceOperation::GetDigitalCertification,
    };
    // EXPECT_EQ lets the loop go on after a failure, so one run names all the operations that are
    // refused.
    for (ServiceOperation operation : operations) {
        EXPECT_EQ(call(operation, frameRequest()).error, 0) << operationName(operation).data();
    }

    // The calls run one after another, so entry i belongs to operations[i]. The size is asserted
    // first because the loop indexes both lists.
    const QList<RecordedRequest> requests = service_->requests();
    ASSERT_EQ(requests.size(), operations.size());
    for (qsizetype i = 0; i < operations.size(); ++i) {
        // The one name gives all three expectations: getTokenInfo, for example, leads to the
        // summary entry getTokenInfo, an action ending in TokenWS/getTokenInfoRequest and the
        // element ns1:getTokenInfo.
        const QByteArray name = operationName(operations[i]);
        SCOPED_TRACE(name.constData());
        EXPECT_EQ(requests[i].summary.value(QStringLiteral("operation")).toString().toLatin1(),
                  name);
        // The closing quote and CRLF are part of the pattern, so an action with something appended
        // to it does not match.
        EXPECT_TRUE(
            requests[i].headers().contains("SOAPAction: \"http://tokenws.norvane.test/"
                                           "TokenWS/" +
                                           name + "Request\"\r\n"));
        // Matching the adjoining tags as one string checks the nesting as well: the operation
        // element comes directly inside the Body, and tokenWSRequest, without a prefix, directly
        // inside that.
        EXPECT_TRUE(
            requests[i].body().contains("<SOAP-ENV:Body><ns1:" + name + "><tokenWSRequest>"));
        EXPECT_TRUE(requests[i].summary.value(QStringLiteral("authenticated")).toBool());
    }
}

TEST_F(WireFormatTest, CertificateRequestWithTextFieldsOnlyStillCarriesTheRequiredValues) {
    start();
    // Only three texts are set on the item. The match is one unbroken string, so it shows both
    // sides of the rule: flags and numbers without a value of their own are still written, as
    // false and 0, while unset texts such as csr leave no element. The elements come in
    // alphabetical order.
    TokenWSRequest request = frameRequest();
    CertificateRequest item;
    item.certType = QStringLiteral("PERSONAL");
    item.subjectDn = QStringLiteral("CN=A");
    item.type = QStringLiteral("RENEWAL");
    request.certificateRequests.append(item);
    ASSERT_EQ(call(ServiceOperation::RequestCertificate, request).error, 0);

    EXPECT_TRUE(onlyRequest().body().contains(
        "<certificateRequests><backupKeyEnabled>false</backupKeyEnabled>"
        "<certType>PERSONAL</certType><deleteOldCertficate>false</deleteOldCertficate>"
        "<duration>0</duration><encryptionId>0</encryptionId>"
        "<generateNewKeyPair>false</generateNewKeyPair><keysize>0</keysize>"
        "<notification>false</notification><revokeOldCertificate>false</revokeOldCertificate>"
        "<subjectDn>CN=A</subjectDn><type>RENEWAL</type></certificateRequests>"));
}

TEST_F(WireFormatTest, MarkupCharactersLineBreaksAndVietnameseTextSurviveBothWays) {
    // Holds what an XML writer or reader may change: letters outside ASCII, markup characters,
    // quotes, a CR LF pair, a tab and a lone LF.
    const QString text = QStringLiteral("Nguyễn Văn Á <b> & \"c\"\r\nline\ttwo\nend");
    // The same text is placed in the service's answer and, further down, in the request, so a
    // single call covers both directions.
    start({{QStringLiteral("tokenInfo"), QJsonObject{{QStringLiteral("stickerContent"), text}}}});
    TokenWSRequest request = frameRequest();
    CertificateRequest item;
    item.subjectDn = text;
    request.certificateRequests.append(item);

    const CallResult result = call(ServiceOperation::GetTokenInfo, request);

    ASSERT_EQ(result.error, 0);
    const RecordedRequest recorded = onlyRequest();
    // CR, LF and tab go out as character references. An XML parser turns a literal CR LF into a
    // single LF, so "\r\n" survives only as &#xD;&#xA;. The Vietnamese letters are sent as plain
    // UTF-8 and the quotes unescaped.
    EXPECT_TRUE(recorded.body().contains(
        "<subjectDn>" + QStringLiteral("Nguyễn Văn Á").toUtf8() +
        " &lt;b&gt; &amp; \"c\"&#xD;&#xA;line&#x9;two&#xA;end</subjectDn>"));
    // What the service understood after parsing, as opposed to the bytes above. A missing key or
    // index in this chain gives an undefined value whose toString() is empty, so it fails the
    // comparison without crashing.
    EXPECT_EQ(recorded
                  .summary[QStringLiteral("request")][QStringLiteral("certificateRequests")][0]
                          [QStringLiteral("subjectDn")]
                  .toString(),
              text);
    // Both optionals are checked before the next line dereferences them.
    ASSERT_TRUE(result.response && result.response->tokenInfo);
    EXPECT_EQ(result.response->tokenInfo->stickerContent, text);
}

TEST_F(WireFormatTest, CharactersXmlForbidsAreLeftOutOfRequests) {
    start();
    // A certificate subject as a token may hold it: an escape character, the two non-characters
    // and unpaired surrogates around characters that do belong there.
    QString subject = QStringLiteral(
        "CN=A\x1B"
        "B\x01\tC");
    subject += QChar(0xFFFE);
    subject += QChar(0xFFFF);
    // A high surrogate followed by the letter D, and further down a low one that follows D, so
    // neither has a partner. The D between them matters: side by side, the two would form a valid
    // pair and would have to be kept. The emoji at the end is such a valid pair.
    subject += QChar(0xD800);
    subject += QStringLiteral("D");
    subject += QChar(0xDC00);
    subject += QStringLiteral("😀");
    TokenWSRequest request = frameRequest();
    CertificateRequest item;
    item.subjectDn = subject;
    request.certificateRequests.append(item);

    // An XML parser rejects a document that holds these characters, so error 0 already shows that
    // they were not sent.
    ASSERT_EQ(call(ServiceOperation::SendCsr, request).error, 0) << "the service refused it";

    const RecordedRequest recorded = onlyRequest();
    // Of the characters below the space, 0x1B and 0x01 are gone and the tab remains as &#x9;,
    // since XML permits it. The characters around each gap close up, without a replacement
    // character.
    EXPECT_TRUE(recorded.body().contains("<subjectDn>CN=AB&#x9;CD" + QStringLiteral("😀").toUtf8() +
                                         "</subjectDn>"))
        << recorded.body().constData();
    // The value the service parsed has the real tab again and the emoji intact.
    EXPECT_EQ(recorded
                  .summary[QStringLiteral("request")][QStringLiteral("certificateRequests")][0]
                          [QStringLiteral("subjectDn")]
                  .toString(),
              QStringLiteral("CN=AB\tCD😀"));
}

TEST_F(WireFormatTest, EveryRequestFieldReachesTheService) {
    start();
    // Filled by hand rather than by frameRequest(), so that the expected JSON can list all that is
    // sent. The authentication code therefore has to be computed here.
    TokenWSRequest request;
    request.authenticationCode = QString::fromLatin1(authenticationCode(
        kSerial, ReferenceServiceProcess::clientId(), ReferenceServiceProcess::clientSecret()));
    CertificateRequest c;
    c.activationCode = QStringLiteral("act");
    c.backupKeyEnabled = true;
    c.caName = QStringLiteral("CA One");
    c.certType = QStringLiteral("STAFF");
    c.certificate = QStringLiteral("MIIB");
    // Related fields get different values, such as 11 and 12 for these two ids, so that a value
    // sent under its neighbour's name is noticed.
    c.certificationId = 11;
    // The second attribute has no key. It is expected back as {"value": "v2"}: an absent part is
    // left out, not sent empty.
    c.certificationProfileId = 12;
    c.certificationProperties = CertificationProperties{
        {{QStringLiteral("k"), QStringLiteral("v")}, {std::nullopt, QStringLiteral("v2")}}};
    c.csr = QStringLiteral("MIIC");
    c.deleteOldCertficate = true;
    c.duration = 24;
    c.emailContract = QStringLiteral("a@b.vn");
    c.encryptionId = 3;
    // The field is set, though to a null string, and is expected to arrive as "". An unset field
    // would not arrive at all.
    c.encryptionKey = QString();
    c.entityName = QStringLiteral("entity");
    // Given in UTC, so it is expected with a Z and unchanged hours: 2024-03-05T06:07:08Z.
    c.expirationContractDt = QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8), Qt::UTC);
    c.generateNewKeyPair = true;
    c.keyAlgorithm = QStringLiteral("RSA");
    c.keysize = 2048;
    c.notification = true;
    c.oldSerialNumber = QStringLiteral("0a1b");
    // A negative number, to check that the sign gets through.
    c.passCertificationId = -7;
    c.phoneContract = QStringLiteral("0900");
    c.pkcs8PrivateKey = QStringLiteral("p8");
    c.requestId = 99;
    c.revokeOldCertificate = true;
    c.serialNumber = QStringLiteral("ff01");
    c.sessionId = QStringLiteral("sess");
    c.sigAlgorithm = QStringLiteral("SHA256withRSA");
    c.state = QStringLiteral("NEW");
    c.subjectDn = QStringLiteral("CN=X");
    c.tokenSn = QStringLiteral("T1");
    c.type = QStringLiteral("ISSUE");
    // The values follow the member order: full name, id, user name.
    c.userCreateRequest = TmsUser{QStringLiteral("Full Name"), 5, QStringLiteral("user")};
    request.certificateRequests.append(c);
    // Positional again: collectEnabled, email, phone, serialNumber.
    request.customerInfo.append(
        {true, QStringLiteral("e@x.vn"), QStringLiteral("0123"), QStringLiteral("SER")});
    request.otp = QStringLiteral("OTP-1");
    request.requestUnlock = RequestUnlockObject{QStringLiteral("u@x.vn"), QStringLiteral("0987")};
    // The four texts stand for newSopin, sopin, type and userpin, in this order. Since they have
    // the same form, swapping two members would still compile, and the comparison with the JSON
    // below is what would notice it.
    request.tokenBehaviors.append({QStringLiteral("new"), QStringLiteral("so"),
                                   QStringLiteral("CHANGE_SOPIN"), QStringLiteral("user")});
    TokenInfo info;
    info.branchId = 1;
    info.enableMenulink = true;
    info.linkPushNotice = QStringLiteral("lpn");
    info.menulinkName = QStringLiteral("mn");
    info.menulinkUrl = QStringLiteral("mu");
    info.sopin = QStringLiteral("sp");
    info.stickerBgrColor = QStringLiteral("#FFF");
    info.stickerContent = QStringLiteral("sc");
    info.stickerTextColor = QStringLiteral("#000000");
    info.stickerUrl = QStringLiteral("su");
    info.textPushNotice = QStringLiteral("tpn");
    info.tokenId = 2;
    info.tokenSn = kSerial;
    info.tokenState = QStringLiteral("ts");
    info.tokenVersion = QStringLiteral("tv");
    info.useLanguageVN = true;
    request.tokenInfo = info;

    ASSERT_EQ(call(ServiceOperation::SendCsr, request).error, 0);

    // JSON objects compare without regard to key order, so this test checks names and values; the
    // order of the elements is left to the tests that compare bytes.
    QJsonObject expected = parse(R"({
        "certificateRequests": [{
            "activationCode": "act", "backupKeyEnabled": true, "caName": "CA One",
            "certType": "STAFF", "certificate": "MIIB", "certificationId": 11,
            "certificationProfileId": 12,
            "certificationProperties": {"attributes": [{"key": "k", "value": "v"}, {"value": "v2"}]},
            "csr": "MIIC", "deleteOldCertficate": true, "duration": 24,
            "emailContract": "a@b.vn", "encryptionId": 3, "encryptionKey": "",
            "entityName": "entity", "expirationContractDt": "2024-03-05T06:07:08Z",
            "generateNewKeyPair": true, "keyAlgorithm": "RSA", "keysize": 2048,
            "notification": true, "oldSerialNumber": "0a1b", "passCertificationId": -7,
            "phoneContract": "0900", "pkcs8PrivateKey": "p8", "requestId": 99,
            "revokeOldCertificate": true, "serialNumber": "ff01", "sessionId": "sess",
            "sigAlgorithm": "SHA256withRSA", "state": "NEW", "subjectDn": "CN=X",
            "tokenSn": "T1", "type": "ISSUE",
            "userCreateRequest": {"fullName": "Full Name", "id": 5, "username": "user"}}],
        "customerInfo": [{"collectEnabled": true, "email": "e@x.vn", "phone": "0123",
                          "serialNumber": "SER"}],
        "otp": "OTP-1",
        "requestUnlock": {"email": "u@x.vn", "phoneNumber": "0987"},
        "tokenBehaviors": [{"newSopin": "new", "sopin": "so", "type": "CHANGE_SOPIN",
                            "userpin": "user"}],
        "tokenInfo": {"branchId": 1, "enableMenulink": true, "linkPushNotice": "lpn",
                      "menulinkName": "mn", "menulinkUrl": "mu", "sopin": "sp",
                      "stickerBgrColor": "#FFF", "stickerContent": "sc",
                      "stickerTextColor": "#000000", "stickerUrl": "su",
                      "textPushNotice": "tpn", "tokenId": 2, "tokenSn": "TM0123456789",
                      "tokenState": "ts", "tokenVersion": "tv", "useLanguageVN": true}
    })");
    // Added separately because the code is computed at run time and cannot be part of the literal.
    expected.insert(QStringLiteral("authenticationCode"), *request.authenticationCode);
    // Whole objects are compared, so a field that is sent but not listed above fails the test just
    // as a missing one does.
    EXPECT_EQ(onlyRequest().summary.value(QStringLiteral("request")).toObject(), expected);
}

TEST_F(WireFormatTest, EveryAnswerFieldReachesTheCaller) {
    // Leaves some fields out on purpose, such as the value of the attribute and the name of the
    // second profile, so the test also covers what an absent field becomes in the result.
    const QJsonObject answer = parse(R"({
        "allowMultipleCertificatePerToken": true,
        "certificateRequests": [{"certificate": "MIIB", "deleteOldCertficate": true,
            "encryptionId": 3, "keysize": 4096, "oldSerialNumber": "0A", "requestId": 7,
            "expirationContractDt": "2030-01-02T03:04:05Z",
            "certificationProperties": {"attributes": [{"key": "k"}]},
            "userCreateRequest": {"id": 4}, "type": "RENEWAL"}],
        "certificationProfiles": {"caName": "Single"},
        "certificationProfilesAndCAs": {
            "certificationProfiles": [{"caName": "CA1",
                "enterpriseProfile": {"profiles": [{"certificationProfileId": 1,
                    "certificationProfileName": "E1", "useForIssue": true}]},
                "personalProfile": {"profiles": [{"certificationProfileId": 2}]},
                "provinces": ["P1"], "staffProfile": {"profiles": []},
                "usedAsDefault": true}],
            "provinces": ["Hà Nội", "Huế"]},
        "customerInfo": [{"collectEnabled": true, "email": "m@x.vn"}],
        "digitalCertification": "JVBERi0xLjQK",
        "provinces": ["X"],
        "requireCustomerInfo": true,
        "responseCode": 0,
        "responseMessage": "ok",
        "tmsUsers": [{"fullName": "F", "id": 9, "username": "u"}],
        "tokenBehaviors": [{"type": "LOCK"}, {"type": "UNLOCK", "sopin": "s", "userpin": "u"}],
        "tokenInfo": {"enableMenulink": true, "menulinkName": "M", "menulinkUrl": "https://m",
                      "stickerBgrColor": "#0F0", "stickerContent": "C",
                      "stickerTextColor": "#FFFFFF", "stickerUrl": "https://s", "tokenId": 3}
    })");
    // The answer is filed under the operation's name, so the service gives it to the getTokenInfo
    // call below.
    start({{QStringLiteral("answers"),
            QJsonObject{{QStringLiteral("getTokenInfo"),
                         QJsonObject{{QStringLiteral("response"), answer}}}}}});

    const CallResult result = call(ServiceOperation::GetTokenInfo, frameRequest());

    ASSERT_EQ(result.error, 0);
    // Stops here when there is no response, because the comparison at the end dereferences it.
    ASSERT_TRUE(result.response);
    // Starts from the defaults and sets what the answer holds. responseCode is not set, so the
    // final comparison also requires its default to equal the 0 in the answer.
    TokenWSResponse expected;
    expected.allowMultipleCertificatePerToken = true;
    CertificateRequest item;
    item.certificate = QStringLiteral("MIIB");
    item.deleteOldCertficate = true;
    item.encryptionId = 3;
    item.keysize = 4096;
    item.oldSerialNumber = QStringLiteral("0A");
    item.requestId = 7;
    item.expirationContractDt = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // A key that comes without a value is read as an attribute whose value is absent, not empty.
    item.certificationProperties = CertificationProperties{{{QStringLiteral("k"), std::nullopt}}};
    item.userCreateRequest = TmsUser{std::nullopt, 4, std::nullopt};
    item.type = QStringLiteral("RENEWAL");
    expected.certificateRequests = {item};
    // At the top level certificationProfiles is a single object, while the element of the same
    // name inside certificationProfilesAndCAs is a list. The differing CA names, Single and CA1,
    // show that the two are not mixed up.
    CertificationProfiles single;
    single.caName = QStringLiteral("Single");
    expected.certificationProfiles = single;
    CertificationProfiles ca1;
    ca1.caName = QStringLiteral("CA1");
    // The braces stand for the group, its list and one profile, which holds id, name and
    // useForIssue.
    ca1.enterpriseProfile = ProfileGroup{{{1, QStringLiteral("E1"), true}}};
    // This profile came with an id alone: the missing name is absent and the missing flag reads as
    // false.
    ca1.personalProfile = ProfileGroup{{{2, std::nullopt, false}}};
    ca1.provinces = {QStringLiteral("P1")};
    // An empty list of profiles still makes a group that is present, which differs from a
    // staffProfile that was not in the answer.
    ca1.staffProfile = ProfileGroup{};
    ca1.usedAsDefault = true;
    expected.certificationProfilesAndCAs =
        CertificationProfilesAndCAs{{ca1}, {QStringLiteral("Hà Nội"), QStringLiteral("Huế")}};
    expected.customerInfo = {{true, QStringLiteral("m@x.vn"), std::nullopt, std::nullopt}};
    // The answer carries this field as base64, and the caller is expected to get the decoded
    // bytes.
    expected.digitalCertification = QByteArray("%PDF-1.4\n");
    expected.provinces = {QStringLiteral("X")};
    expected.requireCustomerInfo = true;
    expected.responseMessage = QStringLiteral("ok");
    expected.tmsUsers = {{QStringLiteral("F"), 9, QStringLiteral("u")}};
    // Same member order as in the request: newSopin, sopin, type, userpin. LOCK came with nothing
    // but its type.
    expected.tokenBehaviors = {
        {std::nullopt, std::nullopt, QStringLiteral("LOCK"), std::nullopt},
        {std::nullopt, QStringLiteral("s"), QStringLiteral("UNLOCK"), QStringLiteral("u")}};
    TokenInfo info;
    info.enableMenulink = true;
    info.menulinkName = QStringLiteral("M");
    info.menulinkUrl = QStringLiteral("https://m");
    info.stickerBgrColor = QStringLiteral("#0F0");
    info.stickerContent = QStringLiteral("C");
    info.stickerTextColor = QStringLiteral("#FFFFFF");
    info.stickerUrl = QStringLiteral("https://s");
    info.tokenId = 3;
    expected.tokenInfo = info;
    // Compares the complete response, so a value that lands in the wrong field fails twice over:
    // once where it is missing and once where a default was expected.
    EXPECT_EQ(*result.response, expected);
}

// Answers the service may give, read in turn by one call each.
struct AnswerCase {
    const char* name;
    QJsonObject answer;  // the scenario's answer entry
    // Kept apart from hasResult because a call can succeed and still bring no result, as the "no
    // return" case does.
    bool transportFails;
    bool hasResult;
};

TEST_F(WireFormatTest, AnswersAreReadOrRefusedAsTheyDeserve) {
    // Valid, but unlike the service's usual layout: other namespace prefixes, a header block,
    // elements the client does not know, also nested ones, and responseCode after the message. The
    // two provinces are separated by another element, so the reader has to collect repeated
    // elements even when they are not adjacent.
    const QByteArray reordered =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<S:Header><x:Trace xmlns:x=\"urn:x\">1</x:Trace></S:Header><S:Body>"
        "<t:getTokenInfoResponse xmlns:t=\"http://tokenws.norvane.test/\"><return>"
        "<futureField a=\"1\"><nested><deeper>text</deeper></nested></futureField>"
        "<tokenInfo><stickerContent>late</stickerContent><useLanguageVN>true</useLanguageVN>"
        "<unknownInTokenInfo/></tokenInfo>"
        "<responseMessage>refused for a reason</responseMessage><responseCode>4</responseCode>"
        "<provinces>B</provinces><allowMultipleCertificatePerToken>true"
        "</allowMultipleCertificatePerToken><provinces>A</provinces>"
        "</return></t:getTokenInfoResponse></S:Body></S:Envelope>";
    const QByteArray noReturn =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:ns1=\"http://tokenws.norvane.test/\"><SOAP-ENV:Body>"
        "<ns1:getTokenInfoResponse></ns1:getTokenInfoResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // Only the opening tag matches the pattern, since the closing one starts with "</". The copy
    // is needed because replace() changes the array it is called on. The result reads as a good
    // answer, so in the cases that use it the status is the sole reason for refusal.
    const QByteArray answer = QByteArray(noReturn).replace(
        "<ns1:getTokenInfoResponse>",
        "<ns1:getTokenInfoResponse><return><responseCode>0</responseCode></return>");
    // Without the brackets the pattern matches both tags, so the document stays well formed and
    // differs only in the operation it answers.
    const QByteArray otherOperation =
        QByteArray(noReturn).replace("getTokenInfoResponse", "getRequestResponse");
    // Has the service send exactly this status, type and body. The body travels inside the JSON
    // scenario as text, so bytes that are not valid UTF-8 cannot be sent this way;
    // AnswerReadingTest handles those in memory.
    const auto raw = [](int status, const QByteArray& body, const char* type = "text/xml") {
        return QJsonObject{{QStringLiteral("mode"), QStringLiteral("raw")},
                           {QStringLiteral("status"), status},
                           {QStringLiteral("contentType"), QString::fromLatin1(type)},
                           {QStringLiteral("body"), QString::fromUtf8(body)}};
    };
    // Selects one of the service's own kinds of failure by its name, with no body to supply.
    const auto mode = [](const char* name) {
        return QJsonObject{{QStringLiteral("mode"), QString::fromLatin1(name)}};
    };
    const QList<AnswerCase> cases = {
        {"reordered, unknown elements, header", raw(200, reordered), false, true},
        {"no return", raw(200, noReturn), false, false},
        {"another operation's answer", raw(200, otherOperation), true, false},
        {"SOAP fault", mode("fault"), true, false},
        {"HTML error page",
         raw(503, "<html><body><h1>Service Unavailable</h1></body></html>", "text/html"), true,
         false},
        {"HTML page with status 200", raw(200, "<html><body>login</body></html>", "text/html"),
         true, false},
        {"HTTP 500 without body", mode("http500"), true, false},
        // Only 200 carries an answer, even when the body would read as one.
        {"status 400 with an answer", raw(400, answer), true, false},
        {"status 500 with an answer", raw(500, answer), true, false},
        {"status 203 with an answer", raw(203, answer), true, false},
        {"status 299 with an answer", raw(299, answer), true, false},
        {"truncated", mode("truncated"), true, false},
        {"empty body", raw(200, ""), true, false},
    };
    // The service hands out the entries one per call. The loop below therefore has to go through
    // the cases in this same order and make exactly one call for each, or later answers would be
    // judged against the wrong case.
    QJsonArray answers;
    for (const AnswerCase& c : cases) {
        answers.append(c.answer);
    }
    start({{QStringLiteral("answers"), QJsonObject{{QStringLiteral("getTokenInfo"), answers}}}});

    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CallResult result = call(ServiceOperation::GetTokenInfo, frameRequest());
        // Both results are checked with EXPECT, so a case that fails does not shift the answers of
        // those after it.
        EXPECT_EQ(result.transportFailed(), c.transportFails) << "error " << result.error;
        EXPECT_EQ(result.response.has_value(), c.hasResult);
        // This compares pointers, not text, which works because both sides come from the same list
        // element. Only the first case has content worth checking.
        if (c.name == cases.first().name && result.response) {
            EXPECT_EQ(result.response->responseCode, 4);
            EXPECT_EQ(result.response->responseMessage, QStringLiteral("refused for a reason"));
            // The provinces keep the order in which they arrived, B before A, and are not sorted.
            EXPECT_EQ(result.response->provinces,
                      QStringList({QStringLiteral("B"), QStringLiteral("A")}));
            EXPECT_TRUE(result.response->allowMultipleCertificatePerToken);
            ASSERT_TRUE(result.response->tokenInfo);
            EXPECT_EQ(result.response->tokenInfo->stickerContent, QStringLiteral("late"));
            EXPECT_TRUE(result.response->tokenInfo->useLanguageVN);
        }
    }
}

// An answer as it comes off the connection, with a getTokenInfo "return" holding `inner`.
QByteArray answerHolding(const QByteArray& inner, const QByteArray& contentLength = {}) {
    // The inner part is inserted as it is, without escaping, so a case can put broken markup or
    // invalid bytes in it. The responseCode of 0 comes first, which makes the rest of the answer
    // ordinary.
    const QByteArray body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:ns1=\"http://tokenws.norvane.test/\"><SOAP-ENV:Body><ns1:getTokenInfoResponse>"
        "<return><responseCode>0</responseCode>" +
        inner + "</return></ns1:getTokenInfoResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // Without an explicit length the true body size is announced; a given one is written as it
    // stands, even if it does not match the body.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           (contentLength.isEmpty() ? QByteArray::number(body.size()) : contentLength) +
           "\r\n\r\n" + body;
}

// The text goes in raw, so entities, CDATA sections and tags reach the reader as markup.
QByteArray messageHolding(const QByteArray& text) {
    return answerHolding("<responseMessage>" + text + "</responseMessage>");
}

// Wraps the date in a certificate request, so a successful read yields a response with one request
// in it.
QByteArray expiryHolding(const QByteArray& dateTime) {
    return answerHolding("<certificateRequests><expirationContractDt>" + dateTime +
                         "</expirationContractDt></certificateRequests>");
}

// Read from memory exactly as a call reads them from the connection.
TEST(AnswerReadingTest, ValuesAreReadAsWrittenOrTheAnswerIsRefused) {
    // Gives a0="" to a99999="". The names differ because a repeated attribute would make the
    // document ill-formed and have it refused for that reason instead. Together they take just
    // under 1 MB, far less than the length announced in the last case.
    QByteArray manyAttributes;
    for (int i = 0; i < 100000; ++i) {
        manyAttributes += " a" + QByteArray::number(i) + "=\"\"";
    }
    struct Case {
        const char* name;
        QByteArray answer;
        // An empty QString is not the same as nothing: it means the answer is accepted and carries
        // no message, as in the date case.
        std::optional<QString> message;        // read as this; nothing: refused
        std::optional<QDateTime> expiry = {};  // read as this, when given
    };
    // 03:04:05.250 at +07:00 on 2 January is 20:04:05 UTC on 1 January, with the fraction dropped.
    const QDateTime expiry(QDate(2030, 1, 1), QTime(20, 4, 5), Qt::UTC);
    // In the first case &#x00041; is an A with leading zeros. In the second, CDATA content is
    // taken literally, so &amp; stays five characters, and of the four brackets the last two
    // belong to the end mark. NUL and surrogates are refused even when written as references. 0xC0
    // 0xAF is a two-byte form of '/', which UTF-8 does not permit. The last case announces
    // 41,943,040 bytes, or 40 MiB, with a short body.
    const Case cases[] = {
        {"references of seven characters", messageHolding("a&#x1F600;&#x00041;b"),
         QStringLiteral("a😀Ab")},
        {"CDATA section", messageHolding("a<![CDATA[<b>&amp;]]]]>c"),
         QStringLiteral("a<b>&amp;]]c")},
        {"unknown entity", messageHolding("a&bogus;b"), std::nullopt},
        {"reference to NUL", messageHolding("a&#x0;b"), std::nullopt},
        {"reference to a surrogate", messageHolding("a&#xD800;b"), std::nullopt},
        {"escape character",
         messageHolding("a\x1B"
                        "b"),
         std::nullopt},
        {"bytes that are not UTF-8",
         messageHolding("a\xFF\xFE"
                        "b"),
         std::nullopt},
        {"overlong UTF-8",
         messageHolding("a\xC0\xAF"
                        "b"),
         std::nullopt},
        {"element inside a text", messageHolding("a<b>c</b>"), std::nullopt},
        {"date with fraction and offset", expiryHolding("2030-01-02T03:04:05.250+07:00"), QString(),
         expiry},
        {"month 13", expiryHolding("2030-13-02T03:04:05Z"), std::nullopt},
        {"February 30", expiryHolding("2030-02-30T03:04:05Z"), std::nullopt},
        {"hour 24", expiryHolding("2030-01-02T24:00:00Z"), std::nullopt},
        {"100,000 attributes", answerHolding("<tokenInfo" + manyAttributes + "/>"), std::nullopt},
        {"length over the limit announced", answerHolding({}, "41943040"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hands the bytes straight to the reader, so no service process is needed and the input
        // may hold bytes no scenario could carry.
        const CallResult result = TokenWsClient::readAnswer(
            ServiceOperation::GetTokenInfo, ReferenceServiceProcess::kNamespace, c.answer);

        // Whether a message is given decides both checks: a refused answer has to count as a
        // transport failure and leave no response behind.
        EXPECT_EQ(result.transportFailed(), !c.message) << "error " << result.error;
        EXPECT_EQ(result.response.has_value(), c.message.has_value());
        if (result.response && c.message) {
            // An absent message counts as empty here, which suits the date case. Standard strings
            // are used so that a failure prints readable text.
            EXPECT_EQ(result.response->responseMessage.value_or(QString()).toStdString(),
                      c.message->toStdString());
        }
        if (result.response && c.expiry) {
            // Asserted because the next line indexes the list.
            ASSERT_EQ(result.response->certificateRequests.size(), 1);
            // QDateTime compares points in time, so the result may be held in another offset as
            // long as it is the same moment.
            EXPECT_EQ(result.response->certificateRequests[0].expirationContractDt, c.expiry);
        }
    }
}

}  // namespace
