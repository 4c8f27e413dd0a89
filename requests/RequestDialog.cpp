/*
 * Holds what the request forms have in common: the frame with its buttons, the certificate list,
 * the checks before sending and the submission itself. A derived form builds its body, hands it to
 * layOut and calls begin with the state to show. Its confirm then goes through mayConfirm and
 * startSubmission, which does the work on copies and reports back to submissionEnded. The response
 * code stored there decides whether the next attempt is allowed.
 */
#include "requests/RequestDialog.h"

#include "platform/Worker.h"
#include "ui/Style.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

RequestDialog::RequestDialog(TextSource texts, Dialogs& dialogs, SubmitRequest submit,
                             QWidget* parent)
    : WorkingDialog(parent),
      texts_(std::move(texts)),
      dialogs_(dialogs),
      submit_(std::move(submit)) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    send_ = new QPushButton(texts_(TextId::SendRequestButton), this);
    send_->setObjectName(QStringLiteral("sendButton"));
    send_->setDefault(true);
    // The lambda calls confirm at the time of the click, so the derived form's version runs.
    connect(send_, &QPushButton::clicked, this, [this] { confirm(); });
}

// Called by the derived form once its body is ready. Until then cancel_ is null, which
// workStateChanged allows for.
void RequestDialog::layOut(QLayout* body) {
    cancel_ = new QPushButton(texts_(TextId::CancelButton), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    Style::setButtonRole(cancel_, Style::ButtonRole::Secondary);
    connect(cancel_, &QPushButton::clicked, this, &RequestDialog::reject);
    auto* buttons = new QDialogButtonBox(this);
    // The action role does not accept the dialog, so a click on send leaves the form open until
    // submissionEnded closes it.
    buttons->addButton(send_, QDialogButtonBox::ActionRole);
    buttons->addButton(cancel_, QDialogButtonBox::RejectRole);

    auto* title = Style::textLabel(texts_(TextId::RequestFormTitle), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(Style::titleFont());
    auto* note = Style::textLabel(texts_(TextId::RequestFormNote), this);
    note->setObjectName(QStringLiteral("note"));
    note->setFont(Style::titleFont());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Style::dluToPixelsX(7), Style::dluToPixelsY(7),
                               Style::dluToPixelsX(7), Style::dluToPixelsY(7));
    // The form is as large as its texts need, in whichever language.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addSpacing(Style::dluToPixelsY(4));
    layout->addLayout(body);
    layout->addSpacing(Style::dluToPixelsY(4));
    layout->addWidget(buttons);
}

// Columns 0 and 3 are for labels, 1 and 4 for fields, and 2 is the gap between the halves. The
// grid has no parent until layOut adds it to the dialog's layout.
QGridLayout* RequestDialog::bodyGrid() {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(Style::dluToPixelsX(6));
    grid->setVerticalSpacing(Style::dluToPixelsY(3));
    grid->setColumnMinimumWidth(1, Style::dluToPixelsX(140));
    grid->setColumnMinimumWidth(4, Style::dluToPixelsX(140));
    grid->setColumnMinimumWidth(2, Style::dluToPixelsX(8));
    return grid;
}

void RequestDialog::begin(const RequestState& state) {
    state_ = state;
    certificateInstalled_ = false;
}

void RequestDialog::listCertificates(QComboBox* list, const QList<CertificateChoice>& certificates,
                                     const QString& oldSerialNumber) {
    // Clearing, adding and selecting would each be able to signal a change of index, and the form
    // would then react to a half-filled list. The caller refreshes its details afterwards.
    const QSignalBlocker quiet(list);
    list->clear();
    for (const CertificateChoice& choice : certificates) {
        list->addItem(choice.commonName);
    }
    // With no certificates the position is -1, which leaves nothing selected.
    list->setCurrentIndex(CertificateChoices::defaultPosition(certificates, oldSerialNumber));
}

// The pointer leads into the caller's list and holds only while that list is unchanged. On nullptr
// the holder has already been told, so the caller just returns.
const CertificateChoice* RequestDialog::chosenCertificate(
    const QComboBox* list, const QList<CertificateChoice>& certificates) const {
    const int position = list->currentIndex();
    if (position < 0 || position >= certificates.size()) {
        tell(TextId::NoCertificateOnToken, MessageIcon::Error);
        return nullptr;
    }
    return &certificates[position];
}

void RequestDialog::tell(TextId text, MessageIcon icon) const {
    dialogs_.showMessage(texts_(text), texts_(TextId::Caption), icon);
}

bool RequestDialog::mayConfirm() const {
    // Refused without a message, because a submission is already running.
    if (working()) {
        return false;
    }
    // The authority refused the last request for now; it takes no other until it says so.
    if (state_.lastResponseCode == 1) {
        tell(TextId::RequestNotPossibleYet, MessageIcon::Information);
        return false;
    }
    return true;
}

void RequestDialog::startSubmission(const RequestInput& input) {
    auto outcome = std::make_shared<SubmissionOutcome>();
    // The function, state and input are captured by value, so the work does not read the form's
    // members. The outcome is shared: the work fills it in and the closing callback reads it,
    // which keeps it alive for both.
    startWork([submit = submit_, state = state_, input,
               outcome](std::stop_token stop) { *outcome = submit(state, input, stop); },
              [this, outcome](const WorkResult& result) { submissionEnded(*outcome, result); });
}

void RequestDialog::workStateChanged() {
    // Send is disabled for as long as work runs, whereas cancel stays usable until a cancellation
    // is under way.
    send_->setEnabled(!working());
    if (cancel_ != nullptr) {
        cancel_->setEnabled(!cancelling());
    }
}

void RequestDialog::submissionEnded(const SubmissionOutcome& outcome, const WorkResult& result) {
    // Returns before the outcome is read, as the work may not have filled it in. The form stays
    // open with its previous response code.
    if (result.code == WorkResult::kFailed) {
        // The submission broke off (memory ran out); what it had shown goes, the holder is told.
        dialogs_.closeWait();
        tell(TextId::CertificateNotInstalled, MessageIcon::Error);
        return;
    }
    // Kept for mayConfirm, which turns down the next attempt while the code is 1.
    state_.lastResponseCode = outcome.lastResponseCode;
    certificateInstalled_ = outcome.certificateInstalled;
    // Otherwise the form stays open with the holder's entries, ready for another attempt.
    if (outcome.closeForm) {
        accept();
    }
}
