// The request forms in the installed texts of each language: every caption shows whole.
#include "requests/CAuthInfo.h"
#include "requests/CAutoRenew.h"
#include "requests/CRegCert.h"
#include "requests/CReqChangeInfo.h"
#include "requests/Renew.h"
#include "tests/pages/QtApplication.h"
#include "tests/requests/CertificateFixture.h"
#include "tests/requests/RegistrationFixture.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/ui/InstalledLanguage.h"
#include "ui/Style.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace RegistrationFixture;

// Every visible caption gets at least the room it asks for, inside the dialog.
void expectCaptionsFit(QDialog& dialog, int captions = 5) {
    // The style and layout give widgets their final size only once the dialog is shown, and
    // isVisible() is false before that. The ASSERT leaves just this helper when the window never
    // appears, not the test that called it.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    int checked = 0;
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        const bool caption = qobject_cast<QLabel*>(widget) ||
                             qobject_cast<QAbstractButton*>(widget) ||
                             qobject_cast<QComboBox*>(widget) || qobject_cast<QGroupBox*>(widget);
        // Rows the form hides for the current subject take no part in the layout, so their sizes
        // say nothing about the captions.
        if (!caption || !widget->isVisible()) {
            continue;
        }
        ++checked;
        const std::string name = widget->objectName().toStdString();
        const QSize wanted = widget->sizeHint();
        EXPECT_GE(widget->width(), wanted.width()) << name;
        EXPECT_GE(widget->height(), wanted.height()) << name;
        // A widget's own position is relative to its parent, such as a group box, so its corner is
        // mapped to the dialog before the two rectangles are compared.
        const QRect inDialog(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(dialog.rect().contains(inDialog)) << name;
    }
    // Without a lower bound, a form that showed no captions would pass with nothing checked.
    EXPECT_GE(checked, captions);
}

class RequestFormsFit : public WithQtApplication, public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        texts = installedLanguage(GetParam());
        // An unreadable language file would give empty captions, which fit everywhere. A fatal
        // failure in SetUp keeps the test body from running.
        ASSERT_FALSE(texts(TextId::BudgetUnitCodeLabel).isEmpty()) << "language file not readable";
        // The forms are children of owner and inherit its style sheet, so they are measured with
        // the style's own fonts and padding.
        owner.setStyleSheet(Style::styleSheet());
    }

    TextSource texts;
    QWidget owner;
    ScriptedDialogs dialogs;
};

// Staff shows every row, an organisation the longest name label.
TEST_P(RequestFormsFit, RegistrationFormShowsEveryCaptionWhole) {
    for (const QString& subject :
         {kStaffSubject,
          QStringLiteral("CN=A, 0.9.2342.19200300.100.1.1=MNS:1, O=B, ST=Hà Nội, C=VN")}) {
        SCOPED_TRACE(subject.toStdString());
        // The submission is left empty because the test never confirms the form.
        CRegCert form(texts, dialogs, {}, &owner);
        form.showRegistration(openRegistration(issue(subject, 20), catalogue()),
                              catalogue().provinces);
        expectCaptionsFit(form);
    }
}

TEST_P(RequestFormsFit, RequestTypeShowsEveryCaptionWhole) {
    CAuthInfo form(texts, dialogs, &owner);
    expectCaptionsFit(form);
}

// The renewal and change forms with a staff certificate, which fills every row; the compensation
// prompt with a long notice.
TEST_P(RequestFormsFit, ReplacementFormsAndCompensationPromptShowEveryCaptionWhole) {
    const QList<CertificateChoice> staff = {
        CertificateChoices::describe(CertificateFixture::certificate(CertificateFixture::kStaff))};
    {
        Renew form(texts, dialogs, {}, &owner);
        form.showReplacement(newReplacement(RequestForm::Renewal), catalogue(), QString(), staff);
        expectCaptionsFit(form);
    }
    {
        CReqChangeInfo form(texts, dialogs, {}, &owner);
        form.showReplacement(newReplacement(RequestForm::ChangeInformation), catalogue(), QString(),
                             staff);
        expectCaptionsFit(form);
    }
    {
        CAutoRenew form(texts, dialogs, {}, &owner);
        // Five copies of one text, a line each, make the notice taller than a single text would.
        const QString notice =
            QStringList(5, texts(TextId::NoticeReplacement)).join(QLatin1Char('\n'));
        form.showCompensation(RequestState{}, notice, QStringLiteral("7BCD"));
        expectCaptionsFit(form, 3);  // the notice, the PIN's label and OK
    }
}

// Runs every test of the fixture once for each installed language and puts the language in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Languages, RequestFormsFit, ::testing::ValuesIn(kInstalledLanguages),
                         installedLanguageName);

}  // namespace
