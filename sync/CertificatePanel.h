#pragma once

#include "requests/CertificateChoice.h"
#include "settings/TextSource.h"

#include <QList>
#include <QWidget>

#include <array>

class QComboBox;
class QLabel;
class QLineEdit;

// The certificate choice of the customer-information and certification-document forms: the
// token's certificates by serial number (upper-case hexadecimal), and the details of the one
// chosen in ten read-only rows labelled for its kind.
class CertificatePanel : public QWidget {
    Q_OBJECT
public:
    CertificatePanel(TextSource texts, QWidget* parent);

    // Lists the certificates in order and chooses the first.
    void setCertificates(QList<CertificateChoice> certificates);
    // The certificate chosen; null when the token has none.
    const CertificateChoice* current() const;

signals:
    void currentChanged();

private:
    void showDetails();

    TextSource texts_;
    QList<CertificateChoice> certificates_;
    QComboBox* certificate_ = nullptr;
    std::array<QLabel*, CertificateChoices::kRenewalRows> labels_{};
    std::array<QLineEdit*, CertificateChoices::kRenewalRows> values_{};
};
