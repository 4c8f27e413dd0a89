#pragma once

#include "requests/CertificateChoice.h"
#include "requests/RequestState.h"
#include "requests/RequestSubmission.h"
#include "settings/TextSource.h"
#include "ui/Dialogs.h"
#include "ui/WorkingDialog.h"

class QComboBox;
class QGridLayout;
class QLayout;
class QPushButton;
struct WorkResult;

// What every request form shares: its request state, the confirm button (and the cancel button
// of the forms laid out here), and the submission that the confirm starts on a worker thread
// (see WorkingDialog for how it ends and is cancelled).
class RequestDialog : public WorkingDialog {
    Q_OBJECT
public:
    // The submission installed a certificate on the token.
    bool certificateInstalled() const { return certificateInstalled_; }

protected:
    RequestDialog(TextSource texts, Dialogs& dialogs, SubmitRequest submit, QWidget* parent);

    // Lays the form out: the bold title and note, the form's own body, the confirm and cancel
    // buttons. A form with a layout of its own places confirmButton() itself and has no cancel.
    void layOut(QLayout* body);
    // Calls confirm(); disabled while a submission runs.
    QPushButton* confirmButton() const { return send_; }
    // A grid for the body with the forms' spacing: label and field on the left, label and field
    // on the right.
    static QGridLayout* bodyGrid();
    // Starts the form afresh with a new state.
    void begin(const RequestState& state);
    // Lists the token's certificates by common name, the one a pending request replaces
    // (oldSerialNumber) selected, else the first; without telling the list's listeners.
    static void listCertificates(QComboBox* list, const QList<CertificateChoice>& certificates,
                                 const QString& oldSerialNumber);
    // The certificate chosen in list; null, with the holder told so, when the token has none.
    const CertificateChoice* chosenCertificate(const QComboBox* list,
                                               const QList<CertificateChoice>& certificates) const;
    // The checks every form makes first: false (the holder told why where it matters) while a
    // submission runs or while the authority refuses requests for now.
    bool mayConfirm() const;
    void startSubmission(const RequestInput& input);
    void tell(TextId text, MessageIcon icon) const;

    virtual void confirm() = 0;
    void workStateChanged() override;

    TextSource texts_;
    Dialogs& dialogs_;
    RequestState state_;

private:
    void submissionEnded(const SubmissionOutcome& outcome, const WorkResult& result);

    SubmitRequest submit_;
    bool certificateInstalled_ = false;
    QPushButton* send_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
