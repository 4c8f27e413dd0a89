#pragma once

#include "requests/CertificateChoice.h"
#include "requests/RequestDialog.h"
#include "service/CertificationCatalogue.h"

#include <QList>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// The renewal form: the holder chooses a certificate of the token, whose subject the request
// keeps unchanged and which the new certificate replaces. A new renewal asks the authority
// (requestCertificate); a pending one, approved by the authority, makes the PKCS#10 request.
class Renew : public RequestDialog {
    Q_OBJECT
public:
    Renew(TextSource texts, Dialogs& dialogs, SubmitRequest submit, QWidget* parent = nullptr);

    // Fills the form with the token's certificates, selecting the one a pending request
    // replaces (oldSerialNumber), else the first.
    void showReplacement(const RequestState& state, const CatalogueCopy& catalogue,
                         const QString& oldSerialNumber, QList<CertificateChoice> certificates);

private:
    void layOutBody();
    void showCertificate();
    void confirm() override;

    CatalogueCopy catalogue_;
    QList<CertificateChoice> certificates_;
    QList<TokenWs::CertificationProfileDetail> profiles_;

    QComboBox* certificate_ = nullptr;
    QComboBox* profile_ = nullptr;
    std::array<QLabel*, CertificateChoices::kRenewalRows> labels_{};
    std::array<QLineEdit*, CertificateChoices::kRenewalRows> values_{};
    QCheckBox* newKeyPair_ = nullptr;
    QCheckBox* backup_ = nullptr;
};
