// The reference service's own behaviour that later tests rely on: it keeps what was reported,
// stores what was sent and issues certificates for requests.
#include "service/CallFrame.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/support/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {

using namespace TokenWs;

const QString kSerial = QStringLiteral("TM-REFERENCE-01");

QString numberedText(TextId id) {
    return QStringLiteral("text-%1").arg(int(id));
}

class ReferenceServiceTest : public ::testing::Test {
protected:
    void start(const QJsonObject& token) {
        service_ = std::make_unique<ReferenceServiceProcess>(
            QJsonObject{{QStringLiteral("tokens"), QJsonObject{{kSerial, token}}}});
        ASSERT_TRUE(service_->started()) << service_->failure().toStdString();
        frame_ = std::make_unique<ServiceCallFrame>(service_->frameInputs(kSerial), dialogs_,
                                                    numberedText);
    }

    CallOutcome call(ServiceOperation operation, const TokenWSRequest& request) {
        return frame_->call(operation, request);
    }

    ScriptedDialogs dialogs_;
    std::unique_ptr<ReferenceServiceProcess> service_;
    std::unique_ptr<ServiceCallFrame> frame_;
};

TEST_F(ReferenceServiceTest, ReportedCommandsAndWorkItemsAreNotHandedOutAgain) {
    start(QJsonDocument::fromJson(R"({
        "tokenBehaviors": [{"type": "LOCK"}, {"type": "UNLOCK"}, {"type": "LOCK"}],
        "workItems": [{"type": "ISSUE", "requestId": 5}, {"type": "RENEWAL", "requestId": 6}]
    })")
              .object());
    TokenWSRequest report = frame_->newRequest();
    report.tokenBehaviors.append(
        {std::nullopt, std::nullopt, QStringLiteral("lock"), std::nullopt});
    CertificateRequest installed;
    installed.requestId = 6;
    report.certificateRequests.append(installed);

    ASSERT_TRUE(call(ServiceOperation::SetStatusInfo, report).done());
    const CallOutcome outcome = call(ServiceOperation::GetTokenInfo, frame_->newRequest());

    ASSERT_TRUE(outcome.done());
    QStringList behaviors;
    for (const TokenBehavior& behavior : outcome.response->tokenBehaviors) {
        behaviors.append(behavior.type.value_or(QString()));
    }
    EXPECT_EQ(behaviors, QStringList({QStringLiteral("UNLOCK"), QStringLiteral("LOCK")}));
    ASSERT_EQ(outcome.response->certificateRequests.size(), 1);
    EXPECT_EQ(outcome.response->certificateRequests[0].requestId, 5);
}

TEST_F(ReferenceServiceTest, PendingRequestsAreFoundByTheirCodeAndCustomerRecordsAreKept) {
    start(QJsonDocument::fromJson(R"({
        "pendingRequests": {"OTP-1": [{"type": "ISSUE", "requestId": 9, "sessionId": "s"}]},
        "customerInfo": [{"collectEnabled": false, "email": "old@x.vn"}]
    })")
              .object());
    TokenWSRequest byCode = frame_->newRequest();
    byCode.otp = QStringLiteral("OTP-1");
    TokenWSRequest wrongCode = frame_->newRequest();
    wrongCode.otp = QStringLiteral("OTP-2");
    TokenWSRequest store = frame_->newRequest();
    store.customerInfo.append(
        {true, QStringLiteral("new@x.vn"), QStringLiteral("0901"), std::nullopt});

    const CallOutcome found = call(ServiceOperation::GetRequest, byCode);
    const CallOutcome notFound = call(ServiceOperation::GetRequest, wrongCode);
    ASSERT_TRUE(call(ServiceOperation::SetCustomerInfo, store).done());
    const CallOutcome stored = call(ServiceOperation::GetCustomerInfo, frame_->newRequest());

    ASSERT_TRUE(found.done());
    ASSERT_EQ(found.response->certificateRequests.size(), 1);
    EXPECT_EQ(found.response->certificateRequests[0].sessionId, QStringLiteral("s"));
    EXPECT_EQ(notFound.verdict, CallVerdict::Refused);
    ASSERT_TRUE(stored.done());
    EXPECT_EQ(stored.response->customerInfo, store.customerInfo);
}

TEST_F(ReferenceServiceTest, SendCsrAnswersWithACertificateIssuedFromTheRequest) {
    start({});
    QTemporaryDir work;
    const QString key = work.filePath(QStringLiteral("holder.key"));
    const QString csr = work.filePath(QStringLiteral("holder.csr"));
    ASSERT_EQ(QProcess::execute(
                  QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   key, QStringLiteral("-subj"), QStringLiteral("/C=VN/CN=Holder One"),
                   QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), csr}),
              0);
    QFile csrFile(csr);
    ASSERT_TRUE(csrFile.open(QIODevice::ReadOnly));
    TokenWSRequest request = frame_->newRequest();
    CertificateRequest item;
    item.csr = QString::fromLatin1(csrFile.readAll().toBase64());
    item.requestId = 41;
    item.type = QStringLiteral("ISSUE");
    request.certificateRequests.append(item);

    const CallOutcome outcome = call(ServiceOperation::SendCsr, request);

    ASSERT_TRUE(outcome.done());
    ASSERT_EQ(outcome.response->certificateRequests.size(), 1);
    const CertificateRequest& issued = outcome.response->certificateRequests[0];
    EXPECT_EQ(issued.requestId, 41);
    const QByteArray der =
        QByteArray::fromBase64(issued.certificate.value_or(QString()).toLatin1());
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &cursor, long(der.size())), X509_free);
    ASSERT_TRUE(certificate);
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(certificate.get()), subject, sizeof subject);
    EXPECT_NE(QByteArray(subject).indexOf("CN=Holder One"), -1) << subject;

    FILE* issuerFile =
        std::fopen(ReferenceServiceProcess::pkiFile(QStringLiteral("intermediate-ca.pem"))
                       .toLocal8Bit()
                       .constData(),
                   "r");
    ASSERT_NE(issuerFile, nullptr);
    std::unique_ptr<X509, decltype(&X509_free)> issuer(
        PEM_read_X509(issuerFile, nullptr, nullptr, nullptr), X509_free);
    std::fclose(issuerFile);
    ASSERT_TRUE(issuer);
    EXPECT_EQ(X509_verify(certificate.get(), X509_get0_pubkey(issuer.get())), 1);
}

}  // namespace
