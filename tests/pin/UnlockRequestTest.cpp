// The request to unlock the token, against the reference service: what is sent, what the checks
// keep back, and what the holder is told when the service refuses or cannot be reached.
#include "pin/CReqUnlock.h"
#include "pin/UnlockRequest.h"

#include "tests/pages/QtApplication.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/support/ScriptedDialogs.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kSerial = QStringLiteral("TM-UNLOCK-0001");

QString textName(TextId id) {
    return QStringLiteral("T%1").arg(int(id));
}

// Settings for a service that knows one token, kSerial. The argument holds what is special about
// that token, such as prepared answers; left empty, the service answers a request normally.
QJsonObject scenario(const QJsonObject& token = {}) {
    return {{QStringLiteral("tokens"), QJsonObject{{kSerial, token}}}};
}

class UnlockRequestTest : public ::testing::Test {
protected:
    UnlockRequestResult send(ReferenceServiceProcess& service, const QString& email,
                             const QString& phone, std::optional<QString> serial = kSerial) {
        // The frame is given a different serial on purpose. Since the recorded request must carry
        // kSerial, the number has to come from the reader function passed next to it and not from
        // the frame.
        return sendUnlockRequest(service.frameInputs(QStringLiteral("NOT-THE-TOKEN")),
                                 [serial] { return serial; }, dialogs, textName,
                                 UnlockRequestInput{email, phone}, {});
    }

    ScriptedDialogs dialogs;
};

TEST_F(UnlockRequestTest, SendsTheTypedAddressAndTheNumberWithoutSpacesForTheTokenRead) {
    // The first number has spaces in front, doubled in the middle and at the end, and all of them
    // must go: " 090 123  4567 " is sent as "0901234567".
    const struct {
        QString phone;
        QString sent;
    } cases[] = {
        {QStringLiteral(" 090 123  4567 "), QStringLiteral("0901234567")},
        // Only spaces: not empty when checked, empty once the spaces are gone.
        {QStringLiteral("   "), QString()},
    };
    // One service takes both cases and records them in order, so last() is the request just sent
    // and the total at the end is 2.
    ReferenceServiceProcess service(scenario());
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    for (const auto& c : cases) {
        EXPECT_EQ(send(service, QStringLiteral("an.nguyen+1@example.vn"), c.phone),
                  UnlockRequestResult::Sent);
        const RecordedRequest recorded = service.requests().last();
        EXPECT_EQ(recorded.summary[QStringLiteral("operation")].toString(),
                  QStringLiteral("requestUnlock"));
        EXPECT_TRUE(recorded.summary[QStringLiteral("authenticated")].toBool());
        const QJsonObject request = recorded.summary[QStringLiteral("request")].toObject();
        EXPECT_EQ(request[QStringLiteral("tokenInfo")][QStringLiteral("tokenSn")].toString(),
                  kSerial);
        const QJsonObject unlock = request[QStringLiteral("requestUnlock")].toObject();
        // The address is sent as typed: dots and the "+1" pass the check, which is about the first
        // character.
        EXPECT_EQ(unlock[QStringLiteral("email")].toString(),
                  QStringLiteral("an.nguyen+1@example.vn"));
        EXPECT_EQ(unlock[QStringLiteral("phoneNumber")].toString(), c.sent);
        ASSERT_FALSE(dialogs.messages().isEmpty());
        EXPECT_EQ(dialogs.messages().last().text, QStringLiteral("T301"));
        EXPECT_EQ(dialogs.messages().last().icon, MessageIcon::Information);
    }
    EXPECT_EQ(service.requests().size(), 2);
    // The wait display must be closed again once the answer is in.
    EXPECT_FALSE(dialogs.waitOpen());
}

TEST_F(UnlockRequestTest, RefusedInputAndAnUnreadableTokenSendNothing) {
    // The address has to begin with an unaccented Latin letter. A digit, a plus sign and a leading
    // space are refused, and so is "Đ", although Unicode counts it as a letter; the space shows
    // that the address is not trimmed first. An empty field has its own result, and the last case
    // has good input but no serial to read.
    const struct {
        QString email;
        QString phone;
        std::optional<QString> serial;
        UnlockRequestResult result;
        QString text;
    } cases[] = {
        {QString(), QStringLiteral("0901"), kSerial, UnlockRequestResult::FieldMissing,
         QStringLiteral("T241")},
        {QStringLiteral("a@x.vn"), QString(), kSerial, UnlockRequestResult::FieldMissing,
         QStringLiteral("T241")},
        {QStringLiteral("1a@x.vn"), QStringLiteral("0901"), kSerial,
         UnlockRequestResult::EmailNotLetter, QStringLiteral("T185")},
        {QStringLiteral("+a@x.vn"), QStringLiteral("0901"), kSerial,
         UnlockRequestResult::EmailNotLetter, QStringLiteral("T185")},
        {QStringLiteral("Đa@x.vn"), QStringLiteral("0901"), kSerial,
         UnlockRequestResult::EmailNotLetter, QStringLiteral("T185")},
        {QStringLiteral(" a@x.vn"), QStringLiteral("0901"), kSerial,
         UnlockRequestResult::EmailNotLetter, QStringLiteral("T185")},
        {QStringLiteral("a@x.vn"), QStringLiteral("0901"), std::nullopt,
         UnlockRequestResult::TokenUnreadable, QStringLiteral("T50")},
    };
    // The service really runs, so an empty list of requests at the end means that nothing was
    // sent, not that nothing could arrive.
    ReferenceServiceProcess service(scenario());
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email.toStdString());
        // The reader function returns c.serial, so std::nullopt plays a token that cannot be read.
        EXPECT_EQ(send(service, c.email, c.phone, c.serial), c.result);
        ASSERT_FALSE(dialogs.messages().isEmpty());
        EXPECT_EQ(dialogs.messages().last().text, c.text);
        EXPECT_EQ(dialogs.messages().last().icon, MessageIcon::Error);
    }
    EXPECT_TRUE(service.requests().isEmpty());
    // The wait display was not even opened: these refusals come before the part that talks to the
    // service.
    EXPECT_EQ(dialogs.waitShown(), 0);
}

TEST_F(UnlockRequestTest, ServiceRefusalShowsItsOwnWords) {
    // The service is told to answer with code 9 and a message of its own. The call itself
    // succeeds, which sets this case apart from the failures in the next test.
    ReferenceServiceProcess service(
        scenario({{QStringLiteral("answers"),
                   QJsonObject{{QStringLiteral("requestUnlock"),
                                QJsonObject{{QStringLiteral("response"),
                                             QJsonObject{{QStringLiteral("responseCode"), 9},
                                                         {QStringLiteral("responseMessage"),
                                                          QStringLiteral("Yêu cầu đã có")}}}}}}}}));
    ASSERT_TRUE(service.started()) << service.failure().toStdString();
    EXPECT_EQ(send(service, QStringLiteral("a@x.vn"), QStringLiteral("0901")),
              UnlockRequestResult::ServiceRefused);
    ASSERT_EQ(dialogs.messages().size(), 1);
    // The service's words appear unchanged, accents included, and no text of the program is put
    // before or after them.
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("Yêu cầu đã có"));
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Error);
}

TEST_F(UnlockRequestTest, ServiceThatCannotBeReachedOrFailsIsText302) {
    // This service is up but answers with HTTP 500, so the request reaches it and fails there.
    ReferenceServiceProcess failing(scenario(
        {{QStringLiteral("answers"),
          QJsonObject{{QStringLiteral("requestUnlock"),
                       QJsonObject{{QStringLiteral("mode"), QStringLiteral("http500")}}}}}}));
    ASSERT_TRUE(failing.started()) << failing.failure().toStdString();
    // The address of a service that has ended: nothing listens there any more.
    auto gone = std::make_unique<ReferenceServiceProcess>(scenario());
    ASSERT_TRUE(gone->started()) << gone->failure().toStdString();
    // The inputs have to be taken while the service still runs. They are a separate value, so they
    // stay usable after the object is gone.
    const CallFrameInputs unreachable = gone->frameInputs(kSerial);
    // Destroying the object ends the service and leaves its address with nobody behind it.
    gone.reset();

    // Both kinds of failure must look the same to the holder: NotSent, one text and a warning,
    // where a refusal by the service is shown as an error.
    for (const CallFrameInputs& inputs : {failing.frameInputs(kSerial), unreachable}) {
        EXPECT_EQ(sendUnlockRequest(
                      inputs, [] { return std::optional<QString>(kSerial); }, dialogs, textName,
                      UnlockRequestInput{QStringLiteral("a@x.vn"), QStringLiteral("0901")}, {}),
                  UnlockRequestResult::NotSent);
        ASSERT_FALSE(dialogs.messages().isEmpty());
        EXPECT_EQ(dialogs.messages().last().text, QStringLiteral("T302"));
        EXPECT_EQ(dialogs.messages().last().icon, MessageIcon::Warning);
    }
    // One message for each of the two calls, so a failure is told once.
    EXPECT_EQ(dialogs.messages().size(), 2);
    EXPECT_FALSE(dialogs.waitOpen());
}

// The form hands the typed values to the request, stays open on anything but Sent and closes
// with OK on Sent.
class UnlockForm : public WithQtApplication, public ::testing::Test {};

TEST_F(UnlockForm, EnterSendsTheTypedValuesAndOnlySentClosesTheForm) {
    // The handler refers to this list and to answer, so both are declared before the form and
    // outlive it.
    QList<UnlockRequestInput> sent;
    UnlockRequestResult answer = UnlockRequestResult::ServiceRefused;
    // Takes the place of sendUnlockRequest: it notes the input and returns whatever answer holds
    // at that moment, which lets the test change the outcome between two sends.
    CReqUnlock form(textName, [&](const UnlockRequestInput& input, const std::stop_token&) {
        sent.append(input);
        return answer;
    });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("T300"));
    auto* phone = form.findChild<QLineEdit*>(QStringLiteral("phone"));
    auto* email = form.findChild<QLineEdit*>(QStringLiteral("email"));
    auto* sendButton = form.findChild<QPushButton*>(QStringLiteral("sendButton"));
    ASSERT_TRUE(phone && email && sendButton);
    phone->setText(QStringLiteral("0901 234"));
    email->setText(QStringLiteral("a@x.vn"));

    // Return in an edit must work like the send button.
    QTest::keyClick(email, Qt::Key_Return);
    // The outcome may arrive after a few turns of the event loop, so the test waits for two
    // things: the recorded input shows that the request was made, and the enabled button that the
    // form is ready for another.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sendButton->isEnabled() && sent.size() == 1; }));
    // The space is still there: the form passes on what was typed, and it is sendUnlockRequest
    // that takes spaces out.
    EXPECT_EQ(sent[0].phone, QStringLiteral("0901 234"));
    EXPECT_EQ(sent[0].email, QStringLiteral("a@x.vn"));
    // After a refusal the form stays with its values, so the holder can correct them and send
    // again without retyping.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(email->text(), QStringLiteral("a@x.vn"));

    // Changed only now that the first request is over, since the handler reads this variable when
    // it runs.
    answer = UnlockRequestResult::Sent;
    QTest::mouseClick(sendButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }));
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // One request from Return and one from the click; neither was sent twice.
    EXPECT_EQ(sent.size(), 2);
}

}  // namespace
