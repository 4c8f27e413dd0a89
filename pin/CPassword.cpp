/*
 * Moves the typed PIN from the edit into a Secret and then to the caller. Showing the dialog
 * empties the edit, OK stores its text in pin_ before the dialog closes, and takePin hands that
 * over and leaves an empty Secret behind. Both ways of closing empty the edit as well.
 */
#include "pin/CPassword.h"

#include "ui/Style.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

CPassword::CPassword(TextSource texts, QWidget* parent) : QDialog(parent) {
    setWindowTitle(texts(TextId::PinPrompt));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* label = Style::textLabel(texts(TextId::PinPrompt), this);
    label->setObjectName(QStringLiteral("pageTitle"));
    label->setFont(Style::titleFont());
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("pin"));
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setAttribute(Qt::WA_InputMethodEnabled, false);
    label->setBuddy(edit_);
    tries_ = Style::textLabel(QString(), this);
    tries_->setObjectName(QStringLiteral("pinTries"));
    tries_->setWordWrap(true);
    // An explicitly hidden child stays hidden when the dialog is shown, so the empty line takes no
    // room until setTriesText fills it.
    tries_->hide();

    auto* ok = new QPushButton(texts(TextId::OkButton), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    Style::setButtonRole(ok, Style::ButtonRole::Primary);
    auto* cancel = new QPushButton(texts(TextId::CancelButton), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    Style::setButtonRole(cancel, Style::ButtonRole::Secondary);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancel, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPassword::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPassword::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Style::dluToPixelsX(7), Style::dluToPixelsY(7),
                               Style::dluToPixelsX(7), Style::dluToPixelsY(7));
    layout->addWidget(label);
    layout->addWidget(edit_);
    layout->addWidget(tries_);
    layout->addSpacing(Style::dluToPixelsY(4));
    layout->addWidget(buttons);
    setMinimumWidth(Style::dluToPixelsX(160));
}

Secret CPassword::takePin() {
    return std::exchange(pin_, Secret());
}

void CPassword::setTriesText(const QString& text) {
    tries_->setText(text);
    tries_->setVisible(!text.isEmpty());
}

void CPassword::accept() {
    QString typed = edit_->text();
    // Stored before the base class closes the dialog, because a caller waiting for that may call
    // takePin as soon as it happens.
    pin_ = Secret::takeText(typed);
    edit_->clear();
    QDialog::accept();
}

void CPassword::reject() {
    // Only the edit is emptied. pin_ changes in accept and takePin alone, so the dialog's result
    // tells whether a new PIN was entered.
    edit_->clear();
    QDialog::reject();
}

void CPassword::showEvent(QShowEvent* event) {
    edit_->clear();
    edit_->setFocus();
    QDialog::showEvent(event);
}
