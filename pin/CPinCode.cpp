/*
 * Builds the change-PIN form and hands its three edits to the token. The button and Enter both
 * lead to changePin, whose outcome decides three separate things: whether pinChanged_ is altered,
 * whether the edits are emptied and whether the tries are read again. The flag then waits for
 * takePinChanged, while the show and hide events begin and end a visit.
 */
#include "pin/CPinCode.h"

#include "pin/PinChange.h"
#include "ui/Style.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <utility>

namespace {

QLineEdit* pinEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    // With input methods off, no composition text stands between the keys pressed and the PIN in
    // the edit.
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    return edit;
}

}  // namespace

CPinCode::CPinCode(Dialogs& dialogs, TextSource texts, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), texts_(std::move(texts)) {
    auto* title = Style::textLabel(texts_(TextId::ChangePinTitle), this);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setFont(Style::titleFont());

    oldPin_ = pinEdit("oldPin", this);
    newPin_ = pinEdit("newPin", this);
    confirmation_ = pinEdit("confirmPin", this);
    tries_ = Style::textLabel(QString(), this);
    tries_->setObjectName(QStringLiteral("pinTries"));
    tries_->setWordWrap(true);

    auto* change = new QPushButton(texts_(TextId::OkButton), this);
    change->setObjectName(QStringLiteral("changeButton"));
    // Without auto-default the button does not claim Enter as a dialog's button would;
    // keyPressEvent gives the key its meaning for the page.
    change->setAutoDefault(false);
    Style::setButtonRole(change, Style::ButtonRole::Primary);
    auto* clear = new QPushButton(texts_(TextId::CancelButton), this);
    clear->setObjectName(QStringLiteral("clearButton"));
    clear->setAutoDefault(false);
    Style::setButtonRole(clear, Style::ButtonRole::Secondary);
    connect(change, &QPushButton::clicked, this, &CPinCode::changePin);
    // The button with the cancel text just empties the edits, as a page has no dialog to close.
    connect(clear, &QPushButton::clicked, this, &CPinCode::clearEdits);

    auto* form = new QGridLayout;
    form->setHorizontalSpacing(Style::dluToPixelsX(6));
    form->setVerticalSpacing(Style::dluToPixelsY(5));
    const std::pair<TextId, QLineEdit*> rows[] = {{TextId::OldPinLabel, oldPin_},
                                                  {TextId::NewPinLabel, newPin_},
                                                  {TextId::ConfirmPinLabel, confirmation_}};
    int line = 0;
    for (const auto& [label, edit] : rows) {
        auto* caption = Style::textLabel(texts_(label), this);
        caption->setBuddy(edit);
        form->addWidget(caption, line, 0);
        form->addWidget(edit, line, 1);
        ++line;
    }
    // line is 3 after the loop, so the tries stand in the fourth row, in the column of the edits.
    form->addWidget(tries_, line, 1);
    form->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(change);
    buttons->addWidget(clear);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Style::dluToPixelsX(7), Style::dluToPixelsY(7),
                               Style::dluToPixelsX(7), Style::dluToPixelsY(7));
    layout->addWidget(title);
    layout->addSpacing(Style::dluToPixelsY(8));
    layout->addLayout(form);
    layout->addSpacing(Style::dluToPixelsY(8));
    layout->addLayout(buttons);
    layout->addStretch(1);
}

bool CPinCode::takePinChanged() {
    // Reads and resets in one step, so a change is reported once.
    return std::exchange(pinChanged_, false);
}

void CPinCode::changePin() {
    ContextPinChangeToken token;
    const PinChangeOutcome outcome = changeUserPin(token, dialogs_, texts_, oldPin_->text(),
                                                   newPin_->text(), confirmation_->text());
    // Any other flag value leaves pinChanged_ as it was, so a change not yet fetched survives a
    // later attempt that says nothing about it.
    if (outcome.flag == PinChangedFlag::Set) {
        pinChanged_ = true;
    } else if (outcome.flag == PinChangedFlag::Clear) {
        pinChanged_ = false;
    }
    if (outcome.clearEdits) {
        clearEdits();
    }
    // An attempt that was not sent cannot have used up a try, so the line keeps its text and the
    // token is not read.
    if (outcome.result != PinChangeResult::NotSent) {
        showTries();
    }
}

void CPinCode::showTries() {
    ContextPinChangeToken token;
    const QString text = pinTriesText(token.readUserPinTries(), texts_);
    tries_->setText(text);
    tries_->setVisible(!text.isEmpty());
}

void CPinCode::clearEdits() {
    oldPin_->clear();
    newPin_->clear();
    confirmation_->clear();
}

void CPinCode::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show is the window coming back from minimised. The visit goes on, so the token
    // is not asked again.
    if (!event->spontaneous()) {
        showTries();
    }
    oldPin_->setFocus();
}

void CPinCode::hideEvent(QHideEvent* event) {
    // A minimised window hides its pages too (a spontaneous hide): the holder is still at work.
    if (!event->spontaneous()) {
        clearEdits();
    }
    QWidget::hideEvent(event);
}

void CPinCode::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A line edit leaves Enter unaccepted, so the key climbs from whichever edit has the
            // focus to this handler.
            changePin();
            event->accept();
            return;
        case Qt::Key_Escape:
            // Escape belongs to the page; it must not reach the main window and close it.
            event->accept();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}
