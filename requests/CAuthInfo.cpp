/*
 * Asks the holder for an authentication code and keeps it once it passes the check. The
 * constructor builds the dialog and routes OK to accept, which leaves the judging to
 * checkAuthenticationCode and then either stores the trimmed code and closes, or shows the refusal
 * and stays open. Each showing starts from an empty field, while the last accepted code stays
 * readable through code().
 */
#include "requests/CAuthInfo.h"

#include "requests/AuthenticationCode.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// The buddy takes the focus when the label's mnemonic is pressed, so the field must exist before
// its label is made.
QLabel* fieldLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    QLabel* label = Style::textLabel(text, parent);
    label->setFont(QFont(QStringLiteral("Arial"), 14));
    label->setBuddy(buddy);
    return label;
}

}  // namespace

CAuthInfo::CAuthInfo(TextSource texts, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), texts_(std::move(texts)), dialogs_(dialogs) {
    setWindowTitle(texts_(TextId::RequestTypeCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // Registration without a code is not offered; the list shows the one way there is.
    method_ = new QComboBox(this);
    method_->setObjectName(QStringLiteral("method"));
    method_->addItem(texts_(TextId::RequestMethodWithCode));
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("code"));
    auto* secondList = new QComboBox(this);
    secondList->setObjectName(QStringLiteral("secondList"));
    secondList->hide();

    auto* ok = new QPushButton(texts_(TextId::OkButton), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(texts_(TextId::CancelButton), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    Style::setButtonRole(cancel, Style::ButtonRole::Secondary);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    // OK is also the default button, so Enter in the code field takes this same path through the
    // check in accept.
    connect(buttons, &QDialogButtonBox::accepted, this, &CAuthInfo::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAuthInfo::reject);

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(Style::dluToPixelsX(6));
    fields->setVerticalSpacing(Style::dluToPixelsY(4));
    QLabel* methodLabel = fieldLabel(texts_(TextId::RequestTypeCaption), method_, this);
    methodLabel->setObjectName(QStringLiteral("methodLabel"));
    QLabel* codeLabel = fieldLabel(texts_(TextId::AuthCodeLabel), edit_, this);
    codeLabel->setObjectName(QStringLiteral("codeLabel"));
    fields->addWidget(methodLabel, 0, 0);
    fields->addWidget(method_, 0, 1);
    fields->addWidget(codeLabel, 1, 0);
    fields->addWidget(edit_, 1, 1);
    fields->setColumnMinimumWidth(1, Style::dluToPixelsX(140));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Style::dluToPixelsX(7), Style::dluToPixelsY(7),
                               Style::dluToPixelsX(7), Style::dluToPixelsY(7));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(fields);
    layout->addWidget(secondList);
    layout->addSpacing(Style::dluToPixelsY(4));
    layout->addWidget(buttons);
}

void CAuthInfo::accept() {
    // Surrounding blanks do not count: " 1234 " passes as 1234, while 123, one digit short, and
    // "12 34", with a blank inside, are refused with AuthCodeInvalid.
    const AuthenticationCodeCheck check = checkAuthenticationCode(edit_->text());
    if (check.refusal) {
        dialogs_.showMessage(texts_(*check.refusal), texts_(TextId::Caption), MessageIcon::Error);
        edit_->setFocus();
        return;
    }
    // Stored before the base class closes the dialog and signals acceptance, so a receiver of that
    // signal already reads the new code. A refused or cancelled try leaves the earlier one in
    // place.
    code_ = check.code;
    QDialog::accept();
}

void CAuthInfo::showEvent(QShowEvent* event) {
    // Resetting here rather than in the constructor keeps a reused dialog from bringing back the
    // code typed before.
    method_->setCurrentIndex(0);
    edit_->clear();
    edit_->setFocus();
    QDialog::showEvent(event);
}
