#pragma once

#include "requests/RequestDialog.h"

class QLabel;
class QLineEdit;

// The compensation prompt: the authority's notice about a certificate it replaces, and the user
// PIN that confirms the replacement. It has no cancel and Escape does nothing: the holder either
// confirms or leaves it for the closing of the main window. Once the service has answered, the
// prompt ends whatever the answer; before that it stays open for another try. The user PIN's tries
// left show under the PIN when it opens and after each try.
class CAutoRenew : public RequestDialog {
    Q_OBJECT
public:
    CAutoRenew(TextSource texts, Dialogs& dialogs, SubmitRequest submit, QWidget* parent = nullptr);

    // notice as the work item's notice gives it, with every "&" doubled.
    void showCompensation(const RequestState& state, const QString& notice,
                          const QString& oldSerialNumber);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // After a submission, the tries the PIN has left now.
    void workStateChanged() override;

private:
    void confirm() override;
    // Reads the user PIN's tries left from the token into the line under the PIN.
    void showTries();

    QString oldSerialNumber_;
    QLabel* notice_ = nullptr;
    QLineEdit* pin_ = nullptr;
    QLabel* tries_ = nullptr;
};
