#include "app/CDirTreeCtrl.h"
#include "app/CTokenManagerDlg.h"
#include "sync/Synchronisation.h"
#include "tests/crypto/QtPrinting.h"
#include "tests/pages/QtApplication.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/support/WaitUntil.h"
#include "tests/testbed/TestbedTools.h"
#include "tests/token/SimulatedToken.h"
#include "tests/token/TokenContents.h"
#include "tests/ui/ServiceWindow.h"
#include "ui/FormRegistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kSerial = QStringLiteral("RPL00001");
const QString kPin = QStringLiteral("12345678");
const QString kCommonName = QStringLiteral("Công ty Thử");
const QString kNewEmail = QStringLiteral("ketoan@example.test");

// The enterprise holder's certificate: its tax code and province make the change-of-information
// form's required rows, which the holder cannot type for a certificate issued without them.
const QString kHolderSubject = QStringLiteral(
    "/C=VN/ST=Hà Nội/O=Công ty Thử/OU=Kế toán/UID=MST:0101234567/"
    "emailAddress=office@example.test/CN=Công ty Thử");

QString subjectEmail(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int at = X509_NAME_get_index_by_NID(subject, NID_pkcs9_emailAddress, -1);
    if (at < 0) {
        return {};
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    return QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                             ASN1_STRING_length(value));
}

// The holder at the window with a token that holds a certificate of the test PKI: a renewal or a
// change of information asked for from the navigation, approved by the reference service, and
// completed in the form that the synchronisation of the next insertion opens. A timer acts for
// the holder, since every form and message box runs an event loop of its own.
class ReplacementWindowTest : public WithQtApplication, public ::testing::Test {
protected:
    using Objects = TokenContents;

    void SetUp() override {
        token.create(kSerial, kPin, QStringLiteral("87654321"), 3);
        const QString base = work.filePath(QStringLiteral("holder"));
        const ProgramRun issued =
            runProgram(testbedCaScript(QStringLiteral("issue-cert")),
                       {ReferenceServiceProcess::pkiDirectory(), QStringLiteral("--subject"),
                        kHolderSubject, QStringLiteral("--key-out"), base + QStringLiteral(".key"),
                        QStringLiteral("--out"), base + QStringLiteral(".pem")});
        ASSERT_EQ(issued.exitCode, 0) << issued.err.toStdString();
        token.run({QStringLiteral("import"), kSerial, QStringLiteral("--cert"),
                   base + QStringLiteral(".pem"), QStringLiteral("--key"),
                   base + QStringLiteral(".key")});
    }

    // The window with the real synchronisation at each insertion, against a service that approves
    // renewals and changes with these options; the token then goes in.
    void openWindow(const QJsonObject& acceptRequests) {
        service = std::make_unique<ReferenceServiceProcess>(QJsonObject{
            {QStringLiteral("tokens"),
             QJsonObject{
                 {kSerial, QJsonObject{{QStringLiteral("catalogue"), serviceCatalogue()},
                                       {QStringLiteral("acceptRequests"), acceptRequests}}}}}});
        ASSERT_TRUE(service->started()) << service->failure().toStdString();
        const CallFrameInputs inputs = service->frameInputs(kSerial);
        WindowOptions options = serviceWindowOptions(inputs);
        options.insertionSteps = [inputs](const WindowServices& services) {
            InsertionSteps steps;
            steps.downloadConfiguration = [](QString&, std::stop_token) { return false; };
            auto synchronisation = std::make_shared<Synchronisation>(
                services, [inputs](const WindowStateData&) { return inputs; },
                [](const QString&, int) { return std::optional<Secret>(); });
            steps.synchroniseToken = [synchronisation](std::stop_token stop) {
                synchronisation->run(stop);
            };
            return steps;
        };
        window = std::make_unique<CTokenManagerDlg>(options);
        window->show();
        QObject::connect(&holder, &QTimer::timeout, [this] { act(); });
        holder.start(20);
        ASSERT_TRUE(waitUntil([&] { return window->tokenWatchStarted(); }));
        insert();
        // The tree offers what a token with a certificate has once the insertion has listed it.
        ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("T40")) != nullptr; }));
    }

    void act() {
        if (eachTick) {
            eachTick();
        }
        if (answerBoxOrPinPrompt(*window, boxes, kPin)) {
            return;
        }
        for (const FormKind kind : {FormKind::Renewal, FormKind::ChangeInformation}) {
            QDialog* form = window->forms().openForm(kind);
            // Each form the holder sees is filled and sent once.
            if (form != nullptr && form->isVisible() && !shown.contains(form)) {
                shown << form;
                if (onForm) {
                    onForm(*form);
                }
                return;
            }
        }
    }

    // Inserts the token and waits for its synchronisation to have asked the service.
    void insert() {
        const qsizetype asked = recorded(QStringLiteral("getTokenInfo")).size();
        token.insert(kSerial);
        ASSERT_TRUE(
            waitUntil([&] { return recorded(QStringLiteral("getTokenInfo")).size() > asked; }));
    }

    void removeAndInsert() {
        token.remove(kSerial);
        ASSERT_TRUE(waitUntil([&] { return !window->navigationTree()->isEnabled(); }));
        insert();
    }

    // Selects a request item and waits until its flow has ended.
    void choose(const QString& caption) {
        QTreeWidgetItem* target = item(caption);
        ASSERT_NE(target, nullptr);
        window->navigationTree()->setCurrentItem(target);
        ASSERT_TRUE(waitUntil([&] { return !window->requestItemRunning(); }));
    }

    // Waits until the form that the synchronisation opened has been shown and has ended.
    bool pendingFormEnded(FormKind kind) {
        return waitUntil([&] {
            return shown.size() == 2 && shown[1].isNull() &&
                   window->forms().openForm(kind) == nullptr;
        });
    }

    QTreeWidgetItem* item(const QString& caption) const {
        return navigationItem(window->navigationTree(), caption);
    }

    QList<QJsonObject> recorded(const QString& operation) const {
        return recordedRequests(*service, operation);
    }

    // The one certificate request of the last call of an operation.
    QJsonObject lastEntry(const QString& operation) const {
        const QList<QJsonObject> calls = recorded(operation);
        return calls.isEmpty() ? QJsonObject()
                               : calls.last()
                                     .value(QStringLiteral("certificateRequests"))
                                     .toArray()
                                     .first()
                                     .toObject();
    }

    static Objects objects() { return TokenContents::read(kPin); }

    static void send(QDialog& form) {
        form.findChild<QPushButton*>(QStringLiteral("sendButton"))->click();
    }

    QTemporaryDir work;
    SimulatedToken token;
    std::unique_ptr<ReferenceServiceProcess> service;
    std::unique_ptr<CTokenManagerDlg> window;
    QTimer holder;
    QStringList boxes;
    QList<QPointer<QDialog>> shown;
    std::function<void(QDialog&)> onForm;
    std::function<void()> eachTick;
};

class RenewalWindowTest : public ReplacementWindowTest,
                          public ::testing::WithParamInterface<bool> {};

// The authority decides whether the renewal makes a new key pair; either way the old certificate
// goes and the new one sits next to the key it was requested with.
TEST_P(RenewalWindowTest, ApprovedRenewalOpensAtTheNextInsertionAndReplacesTheCertificate) {
    const bool newKeyPair = GetParam();
    openWindow({{QStringLiteral("renewalProfileId"), 21},
                {QStringLiteral("keysize"), 1024},
                {QStringLiteral("generateNewKeyPair"), newKeyPair}});
    const Objects held = objects();
    ASSERT_EQ(held.certificates.size(), 1u);
    const QString oldSerial =
        TokenObjects::serialNumberText(held.certificates[0].certificate.get());
    const QByteArray oldContainer = held.certificates[0].containerName;

    // New mode: the holder chooses the profile; the authority is asked, the token left alone.
    onForm = [](QDialog& renewal) {
        renewal.findChild<QComboBox*>(QStringLiteral("profile"))->setCurrentIndex(1);
        send(renewal);
    };
    choose(QStringLiteral("T40"));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("T270")});
    const QJsonObject asked = lastEntry(QStringLiteral("requestCertificate"));
    EXPECT_EQ(asked.value(QStringLiteral("type")).toString(), QStringLiteral("RENEWAL"));
    EXPECT_EQ(asked.value(QStringLiteral("oldSerialNumber")).toString().toUpper(),
              oldSerial.toUpper());
    EXPECT_EQ(objects().privateKeys, held.privateKeys);

    // Pending mode: the form opens on the same certificate with the authority's key choice.
    boxes.clear();
    bool pendingOnSameCertificate = false;
    bool authorityChoiceShown = false;
    onForm = [&](QDialog& renewal) {
        pendingOnSameCertificate =
            renewal.findChild<QComboBox*>(QStringLiteral("certificate"))->currentText() ==
                kCommonName &&
            !renewal.findChild<QComboBox*>(QStringLiteral("profile"))->isEnabled();
        authorityChoiceShown =
            renewal.findChild<QCheckBox*>(QStringLiteral("newKeyPair"))->isChecked() == newKeyPair;
        send(renewal);
    };
    removeAndInsert();
    ASSERT_TRUE(pendingFormEnded(FormKind::Renewal));
    EXPECT_TRUE(pendingOnSameCertificate);
    EXPECT_TRUE(authorityChoiceShown);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("T58")});
    EXPECT_EQ(lastEntry(QStringLiteral("sendCsr")).value(QStringLiteral("type")).toString(),
              QStringLiteral("RENEWAL"));
    EXPECT_EQ(recorded(QStringLiteral("setStatusInfo")).size(), 1);

    const Objects after = objects();
    ASSERT_EQ(after.certificates.size(), 1u);
    const TokenCertificate& renewed = after.certificates[0];
    EXPECT_NE(TokenObjects::serialNumberText(renewed.certificate.get()).toUpper(),
              oldSerial.toUpper());
    EXPECT_EQ(renewed.commonName, kCommonName);
    EXPECT_EQ(after.privateKeys, std::vector<QByteArray>{renewed.containerName});
    EXPECT_EQ(after.publicKeys, std::vector<QByteArray>{renewed.containerName});
    if (newKeyPair) {
        EXPECT_NE(renewed.containerName, oldContainer);
    } else {
        EXPECT_EQ(renewed.containerName, oldContainer);
        EXPECT_EQ(after.privateKeys, held.privateKeys);
        EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(renewed.certificate.get()),
                              X509_get0_pubkey(held.certificates[0].certificate.get())),
                  1);
    }
}

INSTANTIATE_TEST_SUITE_P(AuthoritysKeyChoice, RenewalWindowTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "NewKeyPair" : "ExistingKeyPair";
                         });

TEST_F(ReplacementWindowTest, ChangedEmailTravelsThroughTheAuthorityIntoTheNewCertificate) {
    openWindow({{QStringLiteral("renewalProfileId"), 21}, {QStringLiteral("keysize"), 1024}});

    onForm = [](QDialog& change) {
        change.findChild<QLineEdit*>(QStringLiteral("row5"))->setText(kNewEmail);
        send(change);
    };
    choose(QStringLiteral("T244"));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("T278")});
    const QJsonObject asked = lastEntry(QStringLiteral("requestCertificate"));
    EXPECT_EQ(asked.value(QStringLiteral("type")).toString(), QStringLiteral("CHANGE_INFO"));
    EXPECT_TRUE(asked.value(QStringLiteral("subjectDn")).toString().contains(kNewEmail))
        << asked.value(QStringLiteral("subjectDn")).toString().toStdString();

    // The pending form shows the subject the authority approved, and the holder sends it.
    boxes.clear();
    QString shownEmail;
    onForm = [&](QDialog& change) {
        shownEmail = change.findChild<QLineEdit*>(QStringLiteral("row5"))->text();
        send(change);
    };
    removeAndInsert();
    ASSERT_TRUE(pendingFormEnded(FormKind::ChangeInformation));
    EXPECT_EQ(shownEmail, kNewEmail);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("T58")});
    EXPECT_EQ(lastEntry(QStringLiteral("sendCsr")).value(QStringLiteral("type")).toString(),
              QStringLiteral("CHANGE_INFO"));

    const Objects after = objects();
    ASSERT_EQ(after.certificates.size(), 1u);
    EXPECT_EQ(subjectEmail(after.certificates[0].certificate.get()), kNewEmail);
    EXPECT_EQ(after.certificates[0].commonName, kCommonName);
}

// The token goes while the pending renewal waits for the holder: the form ends without a
// request, and the authority hands the renewal out again at the next insertion.
TEST_F(ReplacementWindowTest, TokenRemovedWhileThePendingRenewalIsOpenEndsItWithNothingInstalled) {
    openWindow({{QStringLiteral("renewalProfileId"), 21}, {QStringLiteral("keysize"), 1024}});
    const Objects held = objects();
    onForm = [](QDialog& renewal) {
        renewal.findChild<QComboBox*>(QStringLiteral("profile"))->setCurrentIndex(1);
        send(renewal);
    };
    choose(QStringLiteral("T40"));

    QElapsedTimer sinceRemoval;
    onForm = [&](QDialog&) {
        token.remove(kSerial);
        sinceRemoval.start();
    };
    // Should the form outlive the token, the holder closes it after a while: the test then fails
    // instead of waiting for ever in the form's own event loop.
    bool outlived = false;
    eachTick = [&] {
        QDialog* renewal = window->forms().openForm(FormKind::Renewal);
        if (renewal != nullptr && sinceRemoval.isValid() && sinceRemoval.elapsed() > 10000) {
            outlived = true;
            renewal->reject();
        }
    };
    removeAndInsert();
    ASSERT_TRUE(waitUntil([&] {
        return shown.size() == 2 && shown[1].isNull() && !window->navigationTree()->isEnabled();
    }));
    EXPECT_FALSE(outlived) << "the pending form stayed open after the token had gone";
    EXPECT_TRUE(recorded(QStringLiteral("sendCsr")).isEmpty());
    eachTick = nullptr;

    // Back in, the renewal opens again; this time the holder cancels it.
    onForm = [](QDialog& renewal) {
        renewal.findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    };
    insert();
    EXPECT_TRUE(waitUntil([&] { return shown.size() == 3 && shown[2].isNull(); }));
    const Objects after = objects();
    ASSERT_EQ(after.certificates.size(), 1u);
    EXPECT_EQ(TokenObjects::serialNumberText(after.certificates[0].certificate.get()),
              TokenObjects::serialNumberText(held.certificates[0].certificate.get()));
    EXPECT_EQ(after.privateKeys, held.privateKeys);
    EXPECT_TRUE(recorded(QStringLiteral("sendCsr")).isEmpty());
}

}  // namespace
