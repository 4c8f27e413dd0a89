/*
 * Collects two contact fields and runs the request off the GUI thread. send locks the form, gives
 * the worker copies of what it needs and gets the result back through a shared slot; the
 * completion unlocks the form and closes it for Sent. Cancelling, destroying the form and program
 * shutdown all meet in one stop state, which is replaced for each request.
 */
#include "pin/CReqUnlock.h"

#include "platform/Worker.h"
#include "ui/Style.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

CReqUnlock::CReqUnlock(TextSource texts, SendUnlockRequest send, QWidget* parent)
    : QDialog(parent), texts_(std::move(texts)), send_(std::move(send)) {
    setWindowTitle(texts_(TextId::RequestUnlockItem));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    QLabel* title = Style::textLabel(texts_(TextId::RequestUnlockItem), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(Style::titleFont());

    phone_ = new QLineEdit(this);
    phone_->setObjectName(QStringLiteral("phone"));
    email_ = new QLineEdit(this);
    email_->setObjectName(QStringLiteral("email"));
    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(Style::dluToPixelsX(6));
    fields->setVerticalSpacing(Style::dluToPixelsY(4));
    fields->setColumnMinimumWidth(1, Style::dluToPixelsX(140));
    const std::pair<TextId, QLineEdit*> rows[] = {{TextId::PhoneLabel, phone_},
                                                  {TextId::EmailLabel, email_}};
    int line = 0;
    for (const auto& [label, edit] : rows) {
        QLabel* caption = Style::textLabel(texts_(label), this);
        caption->setBuddy(edit);
        fields->addWidget(caption, line, 0);
        fields->addWidget(edit, line, 1);
        ++line;
    }

    sendButton_ = new QPushButton(texts_(TextId::OkButton), this);
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    sendButton_->setDefault(true);
    cancelButton_ = new QPushButton(texts_(TextId::CancelButton), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    Style::setButtonRole(cancelButton_, Style::ButtonRole::Secondary);
    auto* buttons = new QDialogButtonBox(this);
    // The action role does not make the box emit accepted, so the form stays open until the answer
    // is in.
    buttons->addButton(sendButton_, QDialogButtonBox::ActionRole);
    buttons->addButton(cancelButton_, QDialogButtonBox::RejectRole);
    connect(sendButton_, &QPushButton::clicked, this, &CReqUnlock::send);
    connect(cancelButton_, &QPushButton::clicked, this, &CReqUnlock::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Style::dluToPixelsX(7), Style::dluToPixelsY(7),
                               Style::dluToPixelsX(7), Style::dluToPixelsY(7));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(title);
    layout->addSpacing(Style::dluToPixelsY(4));
    layout->addLayout(fields);
    layout->addSpacing(Style::dluToPixelsY(4));
    layout->addWidget(buttons);
}

CReqUnlock::~CReqUnlock() {
    stop_.request_stop();
}

void CReqUnlock::send() {
    // As a public slot, send can be called while a request runs; the disabled button doubles as
    // the busy mark.
    if (!sendButton_->isEnabled()) {
        return;
    }
    setBusy(true);
    // A stop state cannot be reset once stopped. Without a fresh one, the first request after a
    // cancel would start already stopped.
    stop_ = std::stop_source();
    // Starts as Cancelled, so only a stored answer can count as Sent. The input below takes the
    // e-mail first although the form shows the phone first; a swap would still compile.
    auto result = std::make_shared<UnlockRequestResult>(UnlockRequestResult::Cancelled);
    // Nobody joins the worker: it may be waiting for this thread to show the holder something.
    // Its end comes back to the form only while the form lives.
    Worker::runDetached(
        [send = send_, input = UnlockRequestInput{email_->text(), phone_->text()}, stop = stop_,
         result](std::stop_token shutdown) {
            // The program's close stops the request as the holder's cancel does.
            std::stop_callback onShutdown(shutdown, [stop]() mutable { stop.request_stop(); });
            *result = send(input, stop.get_token());
            return WorkResult{};
        },
        this,
        [this, result](const WorkResult&) {
            // Done for every outcome; anything but Sent leaves the form open with its text for
            // another try.
            setBusy(false);
            if (*result == UnlockRequestResult::Sent) {
                accept();
            }
        });
}

void CReqUnlock::reject() {
    stop_.request_stop();
    // Unlocks the fields at once instead of waiting for the worker, so the form is usable when it
    // is shown again.
    setBusy(false);
    QDialog::reject();
}

void CReqUnlock::setBusy(bool busy) {
    // The cancel button is left out so that a running request can be stopped. The casts give the
    // list the single element type the loop needs.
    for (QWidget* control : {static_cast<QWidget*>(phone_), static_cast<QWidget*>(email_),
                             static_cast<QWidget*>(sendButton_)}) {
        control->setEnabled(!busy);
    }
}
