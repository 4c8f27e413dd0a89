#pragma once

#include "requests/CertificateChoice.h"
#include "service/CallFrame.h"
#include "settings/TextSource.h"
#include "sync/CustomerInformation.h"
#include "ui/WorkingDialog.h"

#include <optional>

class CertificatePanel;
class Dialogs;
class QLineEdit;
class QPushButton;

// The customer information form: the token's certificates one at a time, and the telephone
// number and e-mail address the authority keeps for each. The records are read from the service
// when the form is shown and written back on Update; the form can be updated once the read has
// answered.
class CCusInfo : public WorkingDialog {
    Q_OBJECT
public:
    CCusInfo(TextSource texts, Dialogs& dialogs, QWidget* parent = nullptr);

    // Lists the certificates and starts reading their records through the frame.
    void showCertificates(QList<CertificateChoice> certificates, const ServiceCallFrame& frame);

private:
    void showContact();
    void sendContact();
    void workStateChanged() override;

    TextSource texts_;
    Dialogs& dialogs_;
    std::optional<ServiceCallFrame> frame_;
    CustomerInformation::Records records_;
    bool readAnswered_ = false;

    CertificatePanel* panel_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLineEdit* email_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
