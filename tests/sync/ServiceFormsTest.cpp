// The customer-information and certification-document forms offscreen, run through the form
// registry as the window runs them, against the reference service; texts that name their numbers
// and scripted dialogs.
#include "platform/Worker.h"
#include "requests/CertificateChoice.h"
#include "sync/ServiceForms.h"
#include "tests/app/FakeTexts.h"
#include "tests/pages/QtApplication.h"
#include "tests/requests/CertificateFixture.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/WaitUntil.h"
#include "ui/FormRegistry.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Takes a string literal only, since QStringLiteral builds the string data at compile time.
#define S(text) QStringLiteral(text)

using namespace CertificateFixture;

const QString kToken = S("TM-SERVICE-FORMS");

// Finds the widget by object name and type at any depth below the parent. Renaming a widget in a
// form, or changing its class, therefore fails the expectation here, which prints the name it
// looked for.
template <typename T>
T* child(QWidget& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// Text that does not parse, or whose top level is not an object, comes back as an empty object.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// Three certificates of the token, one of each kind of holder, with known serial numbers.
QList<CertificateChoice> threeCertificates() {
    return {CertificateChoices::describe(certificate(kStaff, "0A1B")),
            CertificateChoices::describe(certificate(kEnterprise, "1C2D")),
            CertificateChoices::describe(certificate(kPersonal, "3E4F"))};
}

class ServiceFormsTest : public WithQtApplication, public ::testing::Test {
protected:
    // GoogleTest calls this before the fixture's members are destroyed, so the dialogs and the
    // service are still there for work that finishes during the wait.
    void TearDown() override {
        // Saves and calls the forms left behind end before what they report to goes.
        EXPECT_TRUE(Worker::allEnded(std::chrono::seconds(60)));
    }

    // Puts the token's state into a new service process under kToken and registers the forms only
    // once that process has started.
    void start(const QJsonObject& token, QList<CertificateChoice> certificates) {
        service_ = std::make_unique<ReferenceServiceProcess>(
            QJsonObject{{S("tokens"), QJsonObject{{kToken, token}}}});
        ASSERT_TRUE(service_->started()) << service_->failure().toStdString();
        use(service_->frameInputs(kToken), std::move(certificates));
    }

    // Both lambdas hold copies of their data, because the registry calls them after the caller's
    // arguments may be gone. A new call frame is made whenever a form asks for one.
    void use(const CallFrameInputs& inputs, QList<CertificateChoice> certificates) {
        ServiceForms::registerForms(
            registry_, fakeText, dialogs_,
            [this, inputs] { return ServiceCallFrame(inputs, dialogs_, fakeText); },
            [certificates] { return certificates; });
    }

    // Runs a form of the registry; act sees it once it is open.
    template <typename Act>
    FormResult run(FormKind kind, Act act) {
        // The timer is set before registry_.run because that call holds this thread until the form
        // closes. act then runs inside the form's own event loop, and the checks that follow run
        // see everything it did.
        QTimer::singleShot(0, &owner_, [this, kind, act] {
            QDialog* form = registry_.openForm(kind);
            EXPECT_NE(form, nullptr);
            if (form != nullptr) {
                act(*form);
                // Closes a form that act left open, also when a failed ASSERT made act return
                // early; without this registry_.run would not come back. A form that closed itself
                // keeps its own result.
                if (form->isVisible()) {
                    form->reject();
                }
            }
        });
        return registry_.run({kind, {}, {}});
    }

    // Keeps the order of the service's record, so index 0 is the first request of that operation.
    QList<QJsonObject> recorded(const QString& operation) const {
        QList<QJsonObject> found;
        for (const RecordedRequest& request : service_->requests()) {
            if (request.summary.value(S("operation")).toString() == operation) {
                found << request.summary.value(S("request")).toObject();
            }
        }
        return found;
    }

    QStringList messageTexts() const {
        QStringList texts;
        for (const ScriptedDialogs::Message& message : dialogs_.messages()) {
            texts << message.text;
        }
        return texts;
    }

    // Declared before registry_, which takes its address. Members are destroyed in reverse order,
    // so the registry goes before the dialogs and the owner it refers to.
    QWidget owner_;
    ScriptedDialogs dialogs_;
    FormRegistry registry_{&owner_};
    std::unique_ptr<ReferenceServiceProcess> service_;
};

// Keeps each serial's spelling and gives an empty string for a record without one, so positions
// still match the records.
QStringList serialsOf(const QJsonArray& records) {
    QStringList serials;
    for (const QJsonValue& record : records) {
        serials << record.toObject().value(S("serialNumber")).toString();
    }
    return serials;
}

// Follows one contact from the service into the form and back. The token holds 0A1B, 1C2D and
// 3E4F, while the service knows 1c2d and FFFF, so the test covers a match that differs only in
// case, certificates without a record and a record without a certificate.
TEST_F(ServiceFormsTest, CustomerInformationIsReadPerCertificateAndTheUpdateIsKept) {
    // The service spells the second certificate's serial in lower case.
    start(json(R"({"customerInfo": [
        {"serialNumber": "1c2d", "collectEnabled": true, "phone": "024 1234", "email": "c@x.vn"},
        {"serialNumber": "FFFF", "phone": "0999", "email": "other@x.vn"}]})"),
          threeCertificates());

    run(FormKind::CustomerInformation, [this](QDialog& form) {
        auto* update = child<QPushButton>(form, S("updateButton"));
        // The button is enabled once the read has been answered. Before that the fields would be
        // empty whatever the service holds.
        ASSERT_TRUE(waitUntil([&] { return update->isEnabled(); }));
        auto* phone = child<QLineEdit>(form, S("phone"));
        auto* email = child<QLineEdit>(form, S("email"));
        EXPECT_EQ(phone->text(), QString());  // the first certificate has no record
        // Index 1 is the certificate 1C2D, which has to find the record spelled 1c2d.
        child<QComboBox>(form, S("certificate"))->setCurrentIndex(1);
        EXPECT_EQ(phone->text(), S("024 1234"));
        EXPECT_EQ(email->text(), S("c@x.vn"));

        phone->setText(S("  0912 345 "));
        email->setText(S(" new@x.vn  "));
        update->click();
        // Stays in act until the save is answered; returning sooner would have the form rejected
        // while the call was still going on.
        ASSERT_TRUE(waitUntil([&] { return messageTexts().contains(S("T224")); }));
    });

    const QList<QJsonObject> reads = recorded(S("getCustomerInfo"));
    ASSERT_EQ(reads.size(), 1);
    // One request names all three certificates, in the spelling of the certificates themselves.
    EXPECT_EQ(serialsOf(reads[0].value(S("customerInfo")).toArray()),
              QStringList({S("0A1B"), S("1C2D"), S("3E4F")}));
    const QList<QJsonObject> writes = recorded(S("setCustomerInfo"));
    ASSERT_EQ(writes.size(), 1);
    const QJsonArray sent = writes[0].value(S("customerInfo")).toArray();
    // Every record the service answered goes back, the chosen one with the trimmed contact.
    EXPECT_EQ(serialsOf(sent), QStringList({S("0A1B"), S("1c2d"), S("3E4F")}));
    // The whole object is compared, so collectEnabled, which the test never touches, has to come
    // back as it was read.
    EXPECT_EQ(sent[1].toObject(), json(R"({"serialNumber": "1c2d", "collectEnabled": true,
                                           "phone": "0912 345", "email": "new@x.vn"})"));
    // A certificate without a contact goes back with the field left out, not with an empty
    // address.
    EXPECT_FALSE(sent[0].toObject().contains(S("email")));

    // What the service holds now: the new contact, and the other certificate's untouched.
    const ServiceCallFrame frame(service_->frameInputs(kToken), dialogs_, fakeText);
    const CallOutcome held = frame.call(ServiceOperation::GetCustomerInfo, frame.newRequest());
    ASSERT_TRUE(held.done());
    QStringList contacts;
    for (const TokenWs::CustomerInfo& record : held.response->customerInfo) {
        contacts << record.serialNumber.value_or(QString()) + u' ' +
                        record.phone.value_or(QString()) + u' ' + record.email.value_or(QString());
    }
    // The two certificates the service had no record for now follow its first two records. Without
    // a contact they read as the serial and two blanks.
    EXPECT_EQ(contacts, QStringList({S("1c2d 0912 345 new@x.vn"), S("FFFF 0999 other@x.vn"),
                                     S("0A1B  "), S("3E4F  ")}));
}

TEST_F(ServiceFormsTest, UpdateChecksTheEmailBeforeAnythingIsSent) {
    start({}, threeCertificates());
    struct Case {
        const char* phone;
        const char* email;
        bool sent;
    };
    const Case cases[] = {
        {"0901", "1an@x.vn", false},      // a digit first
        {"0901", "", false},              // no address
        {"0901", "   ", false},           // white space only
        {"0901", "\u00E9a@x.vn", false},  // a letter, but not an ASCII one
        {"0901", "_a@x.vn", false},
        {"", "an@x.vn", true},  // no telephone number is fine
        {"0901", " Z@x.vn", true},
    };
    // Capturing by reference works because run returns only after the form has closed.
    run(FormKind::CustomerInformation, [&](QDialog& form) {
        auto* update = child<QPushButton>(form, S("updateButton"));
        ASSERT_TRUE(waitUntil([&] { return update->isEnabled(); }));
        int sent = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.email);
            // The update before may still be ending after its message.
            ASSERT_TRUE(waitUntil([&] { return update->isEnabled(); }));
            // The same two texts come up again and again, so a new message is recognised by the
            // count growing and not by its text.
            const qsizetype shown = dialogs_.messages().size();
            child<QLineEdit>(form, S("phone"))->setText(QString::fromUtf8(c.phone));
            child<QLineEdit>(form, S("email"))->setText(QString::fromUtf8(c.email));
            update->click();
            ASSERT_TRUE(waitUntil([&] { return dialogs_.messages().size() > shown; }));
            EXPECT_EQ(dialogs_.messages().last().text, c.sent ? S("T224") : S("T185"));
            sent += c.sent ? 1 : 0;
            // The running total stays 0 through the five refused rows and reaches 2 at the end, so
            // a refused address has caused no request.
            EXPECT_EQ(recorded(S("setCustomerInfo")).size(), sent);
        }
    });
}

// No service process is started here, so service_ stays null and recorded must not be called.
TEST_F(ServiceFormsTest, UnreachableServiceIsReportedAndNothingCanBeSent) {
    // Nothing listens on port 1 of the loopback interface.
    CallFrameInputs inputs;
    inputs.serviceUrl = S("https://127.0.0.1:1/TokenService/TokenWS");
    inputs.serviceNamespace = ReferenceServiceProcess::kNamespace;
    inputs.tokenSerial = kToken;
    use(inputs, threeCertificates());

    run(FormKind::CustomerInformation, [this](QDialog& form) {
        ASSERT_TRUE(waitUntil([&] { return !dialogs_.messages().isEmpty(); }));
        EXPECT_EQ(dialogs_.messages().first().text, S("T305"));
        EXPECT_FALSE(child<QPushButton>(form, S("updateButton"))->isEnabled());
    });
    run(FormKind::CertificationDocument, [this](QDialog& form) {
        child<QPushButton>(form, S("downloadButton"))->click();
        // Both forms report to the same dialogs_, so the first message is the failed read of the
        // form before and this one is the second.
        ASSERT_TRUE(waitUntil([&] { return dialogs_.messages().size() == 2; }));
        EXPECT_EQ(dialogs_.messages().last().text, S("T274"));
        EXPECT_EQ(dialogs_.messages().last().icon, MessageIcon::Warning);
        EXPECT_TRUE(form.isVisible());
    });
    // With no document received, the form does not get as far as asking for a file name.
    EXPECT_TRUE(dialogs_.fileDialogs().isEmpty());
}

TEST_F(ServiceFormsTest, DocumentIsSavedWholeAsAPdfThatReadersOpen) {
    start(json(R"({"digitalCertification": {"generated": true}})"), threeCertificates());
    QTemporaryDir folder;
    // The queued name has no extension; the file expected in the folder below is certificate.pdf,
    // so saving has to add it.
    dialogs_.queueFileName(folder.filePath(S("certificate")));

    const FormResult result = run(FormKind::CertificationDocument, [](QDialog& form) {
        child<QComboBox>(form, S("certificate"))->setCurrentIndex(2);
        child<QPushButton>(form, S("downloadButton"))->click();
        ASSERT_TRUE(waitUntil([&] { return !form.isVisible(); }));
    });
    // The form may be gone before its success message arrives, so the message is awaited on its
    // own.
    ASSERT_TRUE(waitUntil([this] { return !dialogs_.messages().isEmpty(); }));

    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(messageTexts(), QStringList({S("T275")}));
    const QList<QJsonObject> asked = recorded(S("getDigitalCertification"));
    ASSERT_EQ(asked.size(), 1);
    const QJsonArray named = asked[0].value(S("certificateRequests")).toArray();
    ASSERT_EQ(named.size(), 1);
    // Index 2 of the list is 3E4F, and only the chosen certificate is named in the request.
    EXPECT_EQ(named[0].toObject().value(S("serialNumber")), S("3E4F"));
    ASSERT_EQ(dialogs_.fileDialogs().size(), 1);
    EXPECT_EQ(dialogs_.fileDialogs()[0], QStringList({S("T46"), S("PDF Files (*.pdf)")}));
    // Only the document itself is left in the folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({S("certificate.pdf")}));

    // Reads the file with a separate program, which has to be installed and on the path;
    // waitForFinished also returns false when it cannot be started.
    QProcess pdfinfo;
    pdfinfo.start(S("pdfinfo"), {folder.filePath(S("certificate.pdf"))});
    ASSERT_TRUE(pdfinfo.waitForFinished(30000));
    const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
    EXPECT_EQ(pdfinfo.exitCode(), 0) << pdfinfo.readAllStandardError().toStdString();
    EXPECT_TRUE(info.contains(S("Certification document 3E4F"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(S("Pages:\\s+1\\n")))) << info.toStdString();
}

// No wait follows the click, because the refusal needs no answer from the service. The form stays
// open after it, and run rejects it.
TEST_F(ServiceFormsTest, DocumentOfATokenWithoutCertificatesIsNotAskedFor) {
    start(json(R"({"digitalCertification": {"generated": true}})"), {});
    run(FormKind::CertificationDocument,
        [](QDialog& form) { child<QPushButton>(form, S("downloadButton"))->click(); });
    EXPECT_EQ(messageTexts(), QStringList({S("T201")}));
    EXPECT_TRUE(recorded(S("getDigitalCertification")).isEmpty());
}

}  // namespace
