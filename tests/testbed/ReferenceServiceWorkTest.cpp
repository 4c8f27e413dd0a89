// Work the reference service makes and hands out after the holder's own requests: renewals and
// changes of information asked for with requestCertificate come back as work items, and re-issues
// with the old key pair bring the escrowed key sealed so that the client opens it.
#include "crypto/Base64Text.h"
#include "crypto/Sealing.h"
#include "service/CallFrame.h"
#include "service/TokenWsClient.h"
#include "tests/service/ReferenceServiceProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

#include <memory>

namespace {

using namespace TokenWs;

// The serial start() registers by default and the one requestCertificate() sends. A test that
// registers "*" instead still asks with this serial.
const QString kSerial = QStringLiteral("TM-WORK-01");

// Malformed text gives an empty object and no error, so a slip in a test's JSON shows up only as
// settings the service never received.
QJsonObject parse(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// The old serial number and certificate type are the same for every request. A test that wants a
// request without an old serial resets that field afterwards.
CertificateRequest wanted(const QString& type, std::optional<int> profile,
                          std::optional<QString> subjectDn) {
    CertificateRequest entry;
    entry.type = type;
    entry.oldSerialNumber = QStringLiteral("0a1b2c");
    entry.certificationProfileId = profile;
    entry.subjectDn = std::move(subjectDn);
    entry.certType = QStringLiteral("PERSONAL");
    return entry;
}

class ReferenceServiceWorkTest : public ::testing::Test {
protected:
    // Must come before call(), which dereferences service_. `serial` becomes the key of the
    // token's entry under "tokens". Calling it again replaces the service: the new process object
    // is built before the old one is destroyed. A failed assertion here returns from start()
    // alone.
    void start(const QJsonObject& token, const QString& serial = kSerial) {
        service_ = std::make_unique<ReferenceServiceProcess>(
            QJsonObject{{QStringLiteral("tokens"), QJsonObject{{serial, token}}}});
        ASSERT_TRUE(service_->started()) << service_->failure().toStdString();
    }

    CallResult call(ServiceOperation operation, const TokenWSRequest& request) const {
        return TokenWsClient::call(service_->transport(), operation, request);
    }

    // Checks only that an answer arrived and hands its response code to the caller, so a refusal
    // such as 7 can be an expected result. Without a response it returns -1.
    int requestCertificate(const CertificateRequest& entry) const {
        TokenWSRequest request = ReferenceServiceProcess::requestFor(kSerial);
        request.certificateRequests.append(entry);
        const CallResult result = call(ServiceOperation::RequestCertificate, request);
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that
        // returns void.
        EXPECT_TRUE(result.error == 0 && result.response);
        return result.response ? result.response->responseCode : -1;
    }

    // Reads the token's current work through GetTokenInfo. A missing response also gives an empty
    // list, so the expectation inside is what separates a failed call from a token without work.
    QList<CertificateRequest> workItems(const QString& serial = kSerial) const {
        const CallResult result =
            call(ServiceOperation::GetTokenInfo, ReferenceServiceProcess::requestFor(serial));
        EXPECT_TRUE(result.error == 0 && result.response && result.response->responseCode == 0);
        return result.response ? result.response->certificateRequests : QList<CertificateRequest>();
    }

    // Null until start() runs. Each test gets its own fixture object, so work made in one test
    // does not reach the next.
    std::unique_ptr<ReferenceServiceProcess> service_;
};

// The "*" entry answers this token, so the work made for it must stay with it alone.
TEST_F(ReferenceServiceWorkTest, RequestedRenewalAndChangeComeBackAsWorkItemsOfThatToken) {
    // The configured profile 12 differs from the 11 asked for below, so the profile of an item
    // tells whether it came from the request or from this setting.
    start(parse(R"({"acceptRequests": {"renewalProfileId": 12, "keysize": 4096,
                                       "deleteOldCertficate": false}})"),
          QStringLiteral("*"));
    // The renewal names both a profile and a subject. The item made from it keeps profile 11 but
    // carries no subject.
    ASSERT_EQ(requestCertificate(wanted(QStringLiteral("RENEWAL"), 11, QStringLiteral("CN=Old"))),
              0);
    // The change names no profile, so its item takes 12 from renewalProfileId, and the new subject
    // comes back unchanged.
    ASSERT_EQ(requestCertificate(wanted(QStringLiteral("CHANGE_INFO"), std::nullopt,
                                        QStringLiteral("CN=New name, C=VN"))),
              0);
    // Nothing to renew: only recorded.
    CertificateRequest noSerial = wanted(QStringLiteral("RENEWAL"), 11, std::nullopt);
    // Without an old serial the request is still answered with 0, yet the list below must hold two
    // items and not three.
    noSerial.oldSerialNumber.reset();
    ASSERT_EQ(requestCertificate(noSerial), 0);

    const QList<CertificateRequest> items = workItems();
    ASSERT_EQ(items.size(), 2);
    // Rows stand in the order the requests were made, and the loop compares by index, so the
    // service must keep that order.
    const struct {
        QString type;
        int profile;
        std::optional<QString> subjectDn;
    } expected[] = {{QStringLiteral("RENEWAL"), 11, std::nullopt},
                    {QStringLiteral("CHANGE_INFO"), 12, QStringLiteral("CN=New name, C=VN")}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].type, expected[i].type);
        EXPECT_EQ(items[i].certificationProfileId, expected[i].profile);
        EXPECT_EQ(items[i].subjectDn, expected[i].subjectDn);
        EXPECT_EQ(items[i].oldSerialNumber, QStringLiteral("0a1b2c"));
        EXPECT_TRUE(items[i].sessionId && !items[i].sessionId->isEmpty());
        EXPECT_EQ(items[i].keysize, 4096);
        EXPECT_TRUE(items[i].generateNewKeyPair);
        EXPECT_FALSE(items[i].deleteOldCertficate);
    }
    // The ids are optional values: both must be present before they are dereferenced here and
    // before one is used to report an item done.
    ASSERT_TRUE(items[0].requestId && items[1].requestId);
    EXPECT_NE(*items[0].requestId, *items[1].requestId);
    // The "*" entry answers this serial too, so an empty list shows that work is kept per serial
    // and not per entry.
    EXPECT_TRUE(workItems(QStringLiteral("TM-WORK-02")).isEmpty());

    // Reported done, the renewal is gone and the change stays.
    TokenWSRequest report = ReferenceServiceProcess::requestFor(kSerial);
    // Only the request id is filled in, so the service has to find the finished item by that id
    // alone. This is why the two ids must differ.
    CertificateRequest done;
    done.requestId = items[0].requestId;
    report.certificateRequests.append(done);
    ASSERT_EQ(call(ServiceOperation::SetStatusInfo, report).error, 0);
    const QList<CertificateRequest> left = workItems();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].requestId, items[1].requestId);
}

TEST_F(ReferenceServiceWorkTest, RequestsMakeNoWorkWhenSwitchedOffOrRefused) {
    // The two rows reach the same empty list differently: with acceptRequests false the request is
    // still answered with 0, while the second token has a fixed answer of 7 for
    // requestCertificate.
    const struct {
        const char* token;
        int responseCode;
    } cases[] = {
        {R"({"acceptRequests": false})", 0},
        {R"({"answers": {"requestCertificate": {"response": {"responseCode": 7}}}})", 7},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.token);
        // A new service for each row, so nothing recorded under the first configuration can show
        // up under the second.
        start(parse(row.token));
        EXPECT_EQ(requestCertificate(wanted(QStringLiteral("RENEWAL"), 11, std::nullopt)),
                  row.responseCode);
        // workItems() also expects response code 0, so the 7 set for requestCertificate must not
        // spill over to GetTokenInfo.
        EXPECT_TRUE(workItems().isEmpty());
    }
}

// What the client makes of the escrowed key of a re-issue item, as its re-issue form opens it.
QByteArray openedOnTheClient(const CertificateRequest& item) {
    // The container password comes from the testbed's own secrets file. Sealing needs it together
    // with client.p12 to get at the client's private key.
    QSettings secrets(
        qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/testbed/secrets.ini"),
        QSettings::IniFormat);
    QFile containerFile(ReferenceServiceProcess::pkiFile(QStringLiteral("client.p12")));
    EXPECT_TRUE(containerFile.open(QIODevice::ReadOnly));
    const QByteArray container = containerFile.readAll();
    const QByteArray password =
        secrets.value(QStringLiteral("keys/clientKeyPassword")).toByteArray();
    const QString sealedKey = item.pkcs8PrivateKey.value_or(QString()).trimmed();
    QString opened;
    // With 3 the client key opens the escrowed key directly. With 1 it takes two steps: the client
    // key opens encryptionKey into a key text, and that text opens the escrowed key. Any other id
    // leaves `opened` empty.
    if (item.encryptionId == 3) {
        opened = Sealing::decryptWithClientKey(sealedKey, container, password);
    } else if (item.encryptionId == 1) {
        const QString keyText = Sealing::decryptWithClientKey(
            item.encryptionKey.value_or(QString()), container, password);
        opened = Sealing::decryptWithKeyText(sealedKey, keyText);
    }
    // The opened text is itself Base64 of the key's DER. A failed decode becomes an empty array,
    // so callers must compare with something known not to be empty.
    return Base64Text::decode(opened).value_or(QByteArray());
}

TEST_F(ReferenceServiceWorkTest, EscrowedKeyOfAReissueOpensOnTheClientIntoTheKeyFile) {
    // The PKI's keys are PKCS#8 PEM files: their DER is what the client must get back.
    const QString keyFile = ReferenceServiceProcess::pkiFile(QStringLiteral("publisher.key"));
    QFile pem(keyFile);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const QByteArray pkcs8 = Base64Text::decodeArmoured(pem.readAll()).value_or(QByteArray());
    // openedOnTheClient() returns an empty array on failure, so an empty expected value here would
    // let two failures compare as equal.
    ASSERT_FALSE(pkcs8.isEmpty());

    // %1 is the request id, %2 the key file and %3 the encryption id, filled in by the lambda
    // below.
    const QByteArray item = R"({"type": "REISSUE", "requestId": %1, "sessionId": "s",
        "generateNewKeyPair": false, "escrowedKey": {"keyFile": "%2", "encryptionId": %3}})";
    const auto reissue = [&](int requestId, int encryptionId) {
        // replace() changes the array in place, so each call works on a copy and leaves the
        // template whole.
        return QByteArray(item)
            .replace("%1", QByteArray::number(requestId))
            .replace("%2", keyFile.toUtf8())
            .replace("%3", QByteArray::number(encryptionId));
    };
    // Items 1 (encryption id 3) and 2 (encryption id 1) are ordinary work items. Item 3 waits
    // under the code 4455 and is handed out by GetRequest.
    start(parse("{\"workItems\": [" + reissue(1, 3) + ", " + reissue(2, 1) +
                "], \"pendingRequests\": {\"4455\": [" + reissue(3, 1) + "]}}"));

    TokenWSRequest byCode = ReferenceServiceProcess::requestFor(kSerial);
    byCode.otp = QStringLiteral("4455");
    const CallResult fetched = call(ServiceOperation::GetRequest, byCode);
    ASSERT_TRUE(fetched.response && fetched.response->certificateRequests.size() == 1);
    // Sealed afresh for every answer: a second one opens as well as the first.
    const QList<CertificateRequest> first = workItems();
    const QList<CertificateRequest> second = workItems();
    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 2);
    // Index 1 is item 2, whose encryption id 1 makes the client use encryptionKey. A different
    // value in each answer shows that the sealing was done anew.
    EXPECT_NE(first[1].encryptionKey, second[1].encryptionKey);
    for (const CertificateRequest& handed :
         {first[0], first[1], second[1], fetched.response->certificateRequests[0]}) {
        SCOPED_TRACE(handed.requestId.value_or(0));
        // Item 1 was configured with 3, items 2 and 3 with 1.
        EXPECT_EQ(handed.encryptionId, handed.requestId == 1 ? 3 : 1);
        EXPECT_FALSE(handed.generateNewKeyPair);
        EXPECT_EQ(openedOnTheClient(handed), pkcs8);
    }
}

// A key that cannot be handed out keeps the service from starting, as a PIN that cannot be sealed.
TEST(ReferenceServiceEscrowStartTest, StartsOnlyWhenEveryEscrowedKeyCanBeRead) {
    const QString key = ReferenceServiceProcess::pkiFile(QStringLiteral("publisher.key"));
    const QString certificate = ReferenceServiceProcess::pkiFile(QStringLiteral("publisher.pem"));
    // Only a readable private key with a supported encryption id starts the service. The other
    // rows break one condition each: id 2, a PEM file holding a certificate instead of a key, and
    // a path that does not exist.
    const struct {
        QString keyFile;
        int encryptionId;
        bool starts;
    } cases[] = {{key, 3, true},
                 {key, 2, false},
                 {certificate, 3, false},
                 {key + QStringLiteral(".missing"), 1, false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.keyFile.toStdString() + " / " + std::to_string(row.encryptionId));
        const QJsonObject item{{QStringLiteral("type"), QStringLiteral("REISSUE")},
                               {QStringLiteral("escrowedKey"),
                                QJsonObject{{QStringLiteral("keyFile"), row.keyFile},
                                            {QStringLiteral("encryptionId"), row.encryptionId}}}};
        const QJsonObject token{{QStringLiteral("workItems"), QJsonArray{item}}};
        // Built directly and without the fixture, since start() asserts that the service came up
        // and three of these rows expect that it does not.
        const ReferenceServiceProcess service(
            {{QStringLiteral("tokens"), QJsonObject{{kSerial, token}}}});
        EXPECT_EQ(service.started(), row.starts);
    }
}

}  // namespace
