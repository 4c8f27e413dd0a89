/*
 * Shows and edits the contact details of one certificate at a time. showCertificates fills the
 * panel and starts a read; its answer replaces the records and unlocks the fields. sendContact
 * writes a changed copy of the records and adopts it only when the write succeeds. Both calls hand
 * their result from the work to its completion through a shared object, and workStateChanged
 * derives what is enabled from the read flag and the work state.
 */
#include "sync/CCusInfo.h"

#include "platform/Worker.h"
#include "sync/CertificatePanel.h"
#include "sync/ServiceFormLayout.h"
#include "ui/Dialogs.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <utility>

using namespace CustomerInformation;

CCusInfo::CCusInfo(TextSource texts, Dialogs& dialogs, QWidget* parent)
    : WorkingDialog(parent), texts_(std::move(texts)), dialogs_(dialogs) {
    setWindowTitle(texts_(TextId::CustomerInfoItem));
    panel_ = new CertificatePanel(texts_, this);

    auto* contact = new QGridLayout;
    contact->setHorizontalSpacing(Style::dluToPixelsX(6));
    const auto place = [&](TextId text, const char* name, int row) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        QLabel* label = Style::textLabel(texts_(text) + QStringLiteral(" (*)"), this);
        label->setObjectName(QLatin1String(name) + QStringLiteral("Label"));
        label->setBuddy(edit);
        contact->addWidget(label, row, 0);
        contact->addWidget(edit, row, 1);
        return edit;
    };
    phone_ = place(TextId::ContactPhoneLabel, "phone", 0);
    email_ = place(TextId::ContactEmailLabel, "email", 1);

    update_ = new QPushButton(texts_(TextId::UpdateButton), this);
    update_->setObjectName(QStringLiteral("updateButton"));
    update_->setDefault(true);
    cancel_ = new QPushButton(texts_(TextId::CancelButton), this);
    ServiceFormLayout::layOut(*this, texts_(TextId::CustomerInfoItem), panel_, contact, update_,
                              cancel_);

    connect(panel_, &CertificatePanel::currentChanged, this, &CCusInfo::showContact);
    connect(update_, &QPushButton::clicked, this, &CCusInfo::sendContact);
    connect(cancel_, &QPushButton::clicked, this, &CCusInfo::reject);
    // No read has answered yet, so this starts the form with Update and both fields disabled.
    workStateChanged();
}

void CCusInfo::showCertificates(QList<CertificateChoice> certificates,
                                const ServiceCallFrame& frame) {
    frame_.emplace(frame);
    // Must be set before the panel is filled: setCertificates emits currentChanged, and
    // showContact then looks the certificate up in these records.
    records_ = recordsFor(certificates);
    // A repeated call locks editing again until the new read answers, so old records can't be sent
    // for a new list.
    readAnswered_ = false;
    panel_->setCertificates(std::move(certificates));

    auto answer = std::make_shared<std::optional<Records>>();
    // The work gets its own copies of the frame and records and touches no member of the form;
    // only the completion changes the form's state.
    startWork([frame, records = records_,
               answer](std::stop_token stop) { *answer = read(frame, records, stop); },
              [this, answer](const WorkResult&) {
                  // A refused or failed read leaves the records that name the certificates.
                  if (*answer) {
                      records_ = **answer;
                      readAnswered_ = true;
                      showContact();
                      // The read flag has just changed, so the enabled state has to be worked out
                      // again.
                      workStateChanged();
                  }
              });
}

void CCusInfo::showContact() {
    const CertificateChoice* shown = panel_->current();
    // Without a chosen certificate an empty contact clears both fields. Text typed but not sent is
    // replaced whenever the choice changes, because the fields are filled from the records.
    const Contact contact = shown != nullptr ? contactOf(records_, serialOf(*shown)) : Contact{};
    phone_->setText(contact.phone);
    email_->setText(contact.email);
}

void CCusInfo::sendContact() {
    // Repeats the conditions for enabling Update and also makes sure there is a frame to
    // dereference below.
    if (working() || !readAnswered_ || !frame_) {
        return;
    }
    const Contact typed = trimmed({phone_->text(), email_->text()});
    if (check(typed) != ContactCheck::Accepted) {
        dialogs_.showMessage(texts_(TextId::EmailMustStartWithLetter), texts_(TextId::Caption),
                             MessageIcon::Error);
        return;
    }
    const CertificateChoice* shown = panel_->current();
    if (shown == nullptr) {
        dialogs_.showMessage(texts_(TextId::NoCertificateOnToken), texts_(TextId::Caption),
                             MessageIcon::Error);
        return;
    }
    // The change goes into a copy holding the records of the whole list, so a failed write leaves
    // records_ as the service last gave or accepted them.
    auto sent = std::make_shared<Records>(withContact(records_, serialOf(*shown), typed));
    auto kept = std::make_shared<bool>(false);
    startWork([frame = *frame_, &dialogs = dialogs_, texts = texts_, sent,
               kept](std::stop_token stop) { *kept = write(frame, dialogs, texts, *sent, stop); },
              [this, sent, kept](const WorkResult&) {
                  // A refused or failed write changes nothing here.
                  if (*kept) {
                      records_ = *sent;
                  }
              });
}

void CCusInfo::workStateChanged() {
    const bool editable = readAnswered_ && !working();
    update_->setEnabled(editable);
    phone_->setEnabled(editable);
    email_->setEnabled(editable);
    // Cancel stays usable while work runs and is disabled only once cancelling has begun.
    cancel_->setEnabled(!cancelling());
}
