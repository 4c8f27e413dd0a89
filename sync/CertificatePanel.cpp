/*
 * Keeps a list of certificates, a combo box of their serial numbers and ten detail rows in step.
 * The combo box index is also the index into the list, which is how current finds the choice. Each
 * change of choice refreshes the rows first and then emits currentChanged, so listeners see a
 * panel that is already up to date.
 */
#include "sync/CertificatePanel.h"

#include "sync/CustomerInformation.h"
#include "ui/Style.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <utility>

CertificatePanel::CertificatePanel(TextSource texts, QWidget* parent)
    : QWidget(parent), texts_(std::move(texts)) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(Style::dluToPixelsX(6));
    grid->setVerticalSpacing(Style::dluToPixelsY(3));
    grid->setColumnMinimumWidth(1, Style::dluToPixelsX(120));
    grid->setColumnMinimumWidth(2, Style::dluToPixelsX(8));
    grid->setColumnMinimumWidth(4, Style::dluToPixelsX(120));

    certificate_ = new QComboBox(this);
    certificate_->setObjectName(QStringLiteral("certificate"));
    QLabel* label = Style::textLabel(texts_(TextId::CertificateLabel), this);
    label->setObjectName(QStringLiteral("certificateLabel"));
    label->setBuddy(certificate_);
    grid->addWidget(label, 0, 0);
    grid->addWidget(certificate_, 0, 1, 1, 4);

    // Rows 1 to 5 on the left, 6 to 10 on the right.
    for (int i = 0; i < CertificateChoices::kRenewalRows; ++i) {
        auto* value = new QLineEdit(this);
        value->setObjectName(QStringLiteral("row%1").arg(i + 1));
        value->setReadOnly(true);
        auto* rowLabel = Style::textLabel(QString(), this);
        rowLabel->setObjectName(QStringLiteral("rowLabel%1").arg(i + 1));
        rowLabel->setBuddy(value);
        const int line = 1 + i % 5;
        const int column = i < 5 ? 0 : 3;
        grid->addWidget(rowLabel, line, column);
        grid->addWidget(value, line, column + 1);
        labels_[i] = rowLabel;
        values_[i] = value;
    }
    connect(certificate_, &QComboBox::currentIndexChanged, this, [this] {
        showDetails();
        emit currentChanged();
    });
    // Nothing is listed yet, so this lays the rows out for an empty choice.
    showDetails();
}

void CertificatePanel::setCertificates(QList<CertificateChoice> certificates) {
    certificates_ = std::move(certificates);
    {
        // Clearing and refilling the combo box would emit index changes while it only partly
        // matches the list. They are held back, and a single currentChanged follows below, even
        // when the index is the same as before.
        const QSignalBlocker quiet(certificate_);
        certificate_->clear();
        for (const CertificateChoice& choice : certificates_) {
            certificate_->addItem(CustomerInformation::serialOf(choice));
        }
        certificate_->setCurrentIndex(certificates_.isEmpty() ? -1 : 0);
    }
    showDetails();
    emit currentChanged();
}

// The pointer refers to an element of certificates_, so it must not be kept across a call to
// setCertificates.
const CertificateChoice* CertificatePanel::current() const {
    const int position = certificate_->currentIndex();
    return position >= 0 && position < certificates_.size() ? &certificates_[position] : nullptr;
}

void CertificatePanel::showDetails() {
    const CertificateChoice* shown = current();
    // With no choice, a default certificate still supplies a full set of rows, so old details are
    // overwritten.
    const CertificateChoices::RenewalRows rows =
        CertificateChoices::renewalRows(shown != nullptr ? *shown : CertificateChoice{}, texts_);
    for (int i = 0; i < CertificateChoices::kRenewalRows; ++i) {
        labels_[i]->setText(rows[i].label);
        values_[i]->setText(rows[i].value);
        // A row without a label is unused for this kind of certificate, so its empty box is
        // hidden.
        values_[i]->setVisible(!rows[i].label.isEmpty());
    }
}
