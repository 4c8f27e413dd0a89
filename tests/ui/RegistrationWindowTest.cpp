#include "app/CDirTreeCtrl.h"
#include "app/CTokenManagerDlg.h"
#include "tests/crypto/QtPrinting.h"
#include "tests/pages/QtApplication.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/support/WaitUntil.h"
#include "tests/token/SimulatedToken.h"
#include "tests/token/TokenContents.h"
#include "tests/ui/ServiceWindow.h"
#include "ui/FormRegistry.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QString kSerial = QStringLiteral("REG00001");
const QString kPin = QStringLiteral("12345678");
const QString kCode = QStringLiteral("20261215");
const QString kSubjectDn = QStringLiteral(
    "CN=Công ty Thử, 0.9.2342.19200300.100.1.1=MST:0101234567, O=Công ty Thử, OU=Kế toán, "
    "ST=Hà Nội, C=VN");

QJsonObject issueItem() {
    return {{QStringLiteral("type"), QStringLiteral("ISSUE")},
            {QStringLiteral("requestId"), 77},
            {QStringLiteral("sessionId"), QStringLiteral("s77")},
            {QStringLiteral("subjectDn"), kSubjectDn},
            {QStringLiteral("phoneContract"), QStringLiteral("0900 000 000")},
            {QStringLiteral("emailContract"), QStringLiteral("office@example.test")},
            {QStringLiteral("certificationProfileId"), 21},
            {QStringLiteral("keysize"), 1024}};
}

// The holder at the window: a registration from the navigation with an authentication code,
// through the real forms, the simulated token and the reference service. A timer acts for the
// holder, since every form and message box runs an event loop of its own.
class RegistrationWindowTest : public WithQtApplication, public ::testing::Test {
protected:
    void SetUp() override {
        token.create(kSerial, kPin, QStringLiteral("87654321"), 3);
        token.insert(kSerial);
    }

    void openWindow(const QJsonObject& answers = {}) {
        service = std::make_unique<ReferenceServiceProcess>(QJsonObject{
            {QStringLiteral("tokens"),
             QJsonObject{{kSerial, QJsonObject{{QStringLiteral("pendingRequests"),
                                                QJsonObject{{kCode, QJsonArray{issueItem()}}}},
                                               {QStringLiteral("catalogue"), serviceCatalogue()},
                                               {QStringLiteral("answers"), answers}}}}}});
        ASSERT_TRUE(service->started()) << service->failure().toStdString();
        WindowOptions options = serviceWindowOptions(service->frameInputs(kSerial));
        options.insertionSteps = [](const WindowServices&) {
            InsertionSteps steps;
            steps.downloadConfiguration = [](QString&, std::stop_token) { return false; };
            steps.synchroniseToken = [](std::stop_token) {};
            return steps;
        };
        window = std::make_unique<CTokenManagerDlg>(options);
        window->show();
        ASSERT_TRUE(waitUntil([&] { return window->navigationTree()->isEnabled(); }));
        // As after the insertion's synchronisation, which lets the request items through.
        window->update([](WindowStateData& state) { state.noticeCounter = 3; });

        // Message boxes are recorded and closed; the forms are filled as the holder would.
        QObject::connect(&holder, &QTimer::timeout, [this] { act(); });
        holder.start(20);
    }

    void act() {
        if (answerBoxOrPinPrompt(*window, boxes, kPin)) {
            return;
        }
        if (QDialog* type = window->forms().openForm(FormKind::RequestType);
            type != nullptr && type->isVisible()) {
            type->findChild<QLineEdit*>(QStringLiteral("code"))->setText(code);
            type->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
            return;
        }
        QDialog* registration = window->forms().openForm(FormKind::Registration);
        if (registration != nullptr && registration->isVisible()) {
            registrationShown = true;
            if (onRegistration) {
                onRegistration(*registration);
            }
        }
    }

    // Selects the registration item and waits until its flow has ended.
    void registerWithCode() {
        QTreeWidgetItem* target = item(QStringLiteral("T239"));
        ASSERT_NE(target, nullptr);
        window->navigationTree()->setCurrentItem(target);
        ASSERT_TRUE(waitUntil([&] { return !window->requestItemRunning(); }));
    }

    QTreeWidgetItem* item(const QString& caption) const {
        return navigationItem(window->navigationTree(), caption);
    }

    int recorded(const QString& operation) const {
        return int(recordedRequests(*service, operation).size());
    }

    using Objects = TokenContents;
    static Objects objects() { return TokenContents::read(kPin); }

    static void send(QDialog& registration) {
        auto* button = registration.findChild<QPushButton*>(QStringLiteral("sendButton"));
        if (button->isEnabled()) {
            button->click();
        }
    }

    SimulatedToken token;
    std::unique_ptr<ReferenceServiceProcess> service;
    std::unique_ptr<CTokenManagerDlg> window;
    QTimer holder;
    QString code = kCode;
    QStringList boxes;
    bool registrationShown = false;
    std::function<void(QDialog&)> onRegistration;
};

TEST_F(RegistrationWindowTest, CodeLeadsToTheRegistrationWhoseCertificateLandsOnTheToken) {
    openWindow();
    ASSERT_EQ(item(QStringLiteral("T40")), nullptr);  // no renewal for an empty token
    bool sent = false;
    onRegistration = [&](QDialog& registration) {
        if (!sent) {
            sent = true;
            send(registration);
        }
    };
    registerWithCode();

    EXPECT_TRUE(registrationShown);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("T58")});
    EXPECT_EQ(recorded(QStringLiteral("sendCsr")), 1);
    EXPECT_EQ(recorded(QStringLiteral("setStatusInfo")), 1);
    const Objects after = objects();
    ASSERT_EQ(after.certificates.size(), 1u);
    EXPECT_EQ(after.privateKeys, std::vector<QByteArray>{after.certificates[0].containerName});
    EXPECT_EQ(after.certificates[0].commonName, QStringLiteral("Công ty Thử"));
    // The tree now offers what a token with a certificate has.
    EXPECT_FALSE(window->snapshot().tokenEmpty);
    EXPECT_NE(item(QStringLiteral("T40")), nullptr);
    EXPECT_NE(item(QStringLiteral("T244")), nullptr);

    // The code is spent: the service says so and nothing opens.
    boxes.clear();
    registrationShown = false;
    registerWithCode();
    EXPECT_FALSE(registrationShown);
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(objects().certificates.size(), 1u);
}

TEST_F(RegistrationWindowTest, UnknownCodeShowsTheServicesMessageAndOpensNoForm) {
    openWindow();
    code = QStringLiteral("9999");
    registerWithCode();
    EXPECT_FALSE(registrationShown);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_NE(boxes[0], QStringLiteral("T58"));
    EXPECT_EQ(recorded(QStringLiteral("getRequest")), 1);
}

// The token goes while the form is open, before or during the submission: the form ends, the
// window stays, and no certificate is left half installed.
class RegistrationRemovalTest : public RegistrationWindowTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(RegistrationRemovalTest, CancelsTheFormAndLeavesNoCertificate) {
    const bool during = GetParam();
    openWindow(
        {{QStringLiteral("sendCsr"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("slow")},
                                                 {QStringLiteral("seconds"), 2}}}});
    bool removed = false;
    onRegistration = [&](QDialog& registration) {
        if (removed) {
            return;
        }
        if (during) {
            send(registration);
            if (objects().privateKeys.empty()) {
                return;  // the request is on its way once its key pair is made
            }
        }
        removed = true;
        token.remove(kSerial);
    };
    registerWithCode();
    ASSERT_TRUE(removed);
    EXPECT_TRUE(waitUntil([&] { return !window->navigationTree()->isEnabled(); }));
    EXPECT_EQ(window->forms().openForm(FormKind::Registration), nullptr);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'|').toStdString();
    EXPECT_EQ(recorded(QStringLiteral("setStatusInfo")), 0);

    // A pair made before the token went stays until the next request's clean-up, which cannot
    // reach a token that is gone.
    token.insert(kSerial);
    const Objects after = objects();
    EXPECT_TRUE(after.certificates.empty());
    if (!during) {
        EXPECT_TRUE(after.privateKeys.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(BeforeOrDuringTheSubmission, RegistrationRemovalTest,
                         ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "During" : "Before";
                         });

}  // namespace
