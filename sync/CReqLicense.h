#pragma once

#include "requests/CertificateChoice.h"
#include "service/CallFrame.h"
#include "settings/TextSource.h"
#include "ui/WorkingDialog.h"

#include <optional>

class CertificatePanel;
class Dialogs;
class QPushButton;

// The certification document form: the holder picks a certificate of the token and downloads
// the authority's document for it. Once the service has answered with the document the form
// closes and the holder chooses where to save it.
class CReqLicense : public WorkingDialog {
    Q_OBJECT
public:
    CReqLicense(TextSource texts, Dialogs& dialogs, QWidget* parent = nullptr);

    void showCertificates(QList<CertificateChoice> certificates, const ServiceCallFrame& frame);

private:
    void download();
    void workStateChanged() override;

    TextSource texts_;
    Dialogs& dialogs_;
    std::optional<ServiceCallFrame> frame_;

    CertificatePanel* panel_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
