/*
 * Shows the authority's notice about a replaced certificate and submits the replacement once the
 * holder enters the user PIN. showCompensation has to come first: it begins the base dialog's
 * state and keeps the old serial number, which confirm later sends along with the PIN. The tries
 * left are read from the token at that opening and again whenever the work state changes to idle.
 * Escape and the window system's close request are swallowed, so closing is left to the program.
 */
#include "requests/CAutoRenew.h"

#include "platform/Secret.h"
#include "token/PinTries.h"
#include "token/TokenContext.h"
#include "ui/Style.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

CAutoRenew::CAutoRenew(TextSource texts, Dialogs& dialogs, SubmitRequest submit, QWidget* parent)
    : RequestDialog(std::move(texts), dialogs, std::move(submit), parent) {
    setWindowTitle(texts_(TextId::Caption));
    // No close box: like Escape, the window system's close would leave the authority waiting.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    QFont font = this->font();
    font.setPointSize(10);
    font.setBold(false);
    notice_ = Style::textLabel(QString(), this);
    notice_->setObjectName(QStringLiteral("notice"));
    notice_->setFont(font);
    auto* label = Style::textLabel(texts_(TextId::PinPrompt), this);
    label->setObjectName(QStringLiteral("pinLabel"));
    label->setFont(font);
    pin_ = new QLineEdit(this);
    pin_->setObjectName(QStringLiteral("pin"));
    pin_->setEchoMode(QLineEdit::Password);
    label->setBuddy(pin_);
    tries_ = Style::textLabel(QString(), this);
    tries_->setObjectName(QStringLiteral("pinTries"));
    tries_->setWordWrap(true);
    tries_->setFont(font);
    QPushButton* ok = confirmButton();
    ok->setText(texts_(TextId::OkButton));
    ok->setFont(font);

    auto* pinRow = new QHBoxLayout;
    pinRow->setSpacing(Style::dluToPixelsX(4));
    pinRow->addWidget(label);
    pinRow->addWidget(pin_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Style::dluToPixelsX(7), Style::dluToPixelsY(7),
                               Style::dluToPixelsX(7), Style::dluToPixelsY(7));
    layout->setSpacing(Style::dluToPixelsY(4));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(notice_);
    layout->addLayout(pinRow);
    layout->addWidget(tries_);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
}

void CAutoRenew::showCompensation(const RequestState& state, const QString& notice,
                                  const QString& oldSerialNumber) {
    begin(state);
    oldSerialNumber_ = oldSerialNumber;
    // The notice doubles "&" for a label that reads mnemonics; this one shows its text as it is.
    QString shown = notice;
    // "A && B" in the notice is shown as "A & B".
    shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
    notice_->setText(shown);
    pin_->clear();
    pin_->setFocus();
    showTries();
}

void CAutoRenew::workStateChanged() {
    RequestDialog::workStateChanged();
    // The token is not read here while the work runs; the count is refreshed once the base class
    // has handled the change and reports no work.
    if (!working()) {
        showTries();
    }
}

// Each call uses its own token context and keeps none open in the dialog. An empty text hides the
// line, which then takes no room in the layout.
void CAutoRenew::showTries() {
    TokenContext token;
    const QString text = pinTriesText(readUserPinTries(token), texts_);
    tries_->setText(text);
    tries_->setVisible(!text.isEmpty());
}

void CAutoRenew::keyPressEvent(QKeyEvent* event) {
    // QDialog rejects on Escape, so the key is accepted here and not passed on to the base class.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    RequestDialog::keyPressEvent(event);
}

void CAutoRenew::closeEvent(QCloseEvent* event) {
    // A spontaneous event comes from the window system, for example through Alt+F4; a close()
    // called by the program is not spontaneous and goes on to the base class.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    RequestDialog::closeEvent(event);
}

void CAutoRenew::confirm() {
    if (!mayConfirm()) {
        return;
    }
    RequestInput input;
    input.oldSerialNumber = oldSerialNumber_;
    QString typed = pin_->text();
    // The PIN has to be taken before the field is cleared below, or an empty one would be
    // submitted.
    input.pin = std::make_shared<Secret>(Secret::takeText(typed));
    // The PIN lives on only in the submission, which wipes it once the token has seen it.
    pin_->clear();
    startSubmission(input);
}
