/*
 * Runs the renewal form, from the certificates of the token to the input of the submission.
 * Showing a replacement stores the state and catalogue and fills the certificate list; each change
 * of selection then rebuilds the ten detail rows and the profile list for that certificate's kind.
 * Confirming checks the selections, copies the chosen profile into the state and starts the
 * submission through the base class. The profile list and the profiles behind it are rebuilt
 * together, because positions in one are used to index the other.
 */
#include "requests/Renew.h"

#include "requests/RegistrationOpening.h"
#include "ui/Style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <utility>

Renew::Renew(TextSource texts, Dialogs& dialogs, SubmitRequest submit, QWidget* parent)
    : RequestDialog(std::move(texts), dialogs, std::move(submit), parent) {
    setWindowTitle(texts_(TextId::RenewalCaption));
    // Creates the widgets, so it has to run before the connections below.
    layOutBody();
    connect(certificate_, &QComboBox::currentIndexChanged, this, &Renew::showCertificate);
    connect(newKeyPair_, &QCheckBox::toggled, backup_, &QWidget::setVisible);
}

void Renew::layOutBody() {
    QGridLayout* grid = bodyGrid();
    auto place = [this, grid](TextId text, const char* name, QWidget* field, int row) {
        QLabel* label = Style::textLabel(texts_(text), this);
        label->setObjectName(QLatin1String(name));
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1, 1, 4);
    };
    certificate_ = new QComboBox(this);
    certificate_->setObjectName(QStringLiteral("certificate"));
    profile_ = new QComboBox(this);
    profile_->setObjectName(QStringLiteral("profile"));
    place(TextId::CertificateLabel, "certificateLabel", certificate_, 0);
    place(TextId::ProfileLabel, "profileLabel", profile_, 1);

    // Rows 1 to 5 on the left, 6 to 10 on the right.
    for (int i = 0; i < CertificateChoices::kRenewalRows; ++i) {
        auto* value = new QLineEdit(this);
        value->setObjectName(QStringLiteral("row%1").arg(i + 1));
        value->setReadOnly(true);
        auto* label = Style::textLabel(QString(), this);
        label->setObjectName(QStringLiteral("rowLabel%1").arg(i + 1));
        label->setBuddy(value);
        const int line = 2 + i % 5;
        const int column = i < 5 ? 0 : 3;
        grid->addWidget(label, line, column);
        grid->addWidget(value, line, column + 1);
        labels_[i] = label;
        values_[i] = value;
    }

    auto* options = new QGroupBox(texts_(TextId::KeyOptionsGroup), this);
    options->setObjectName(QStringLiteral("keyOptions"));
    newKeyPair_ = new QCheckBox(texts_(TextId::NewKeyPairOption), options);
    newKeyPair_->setObjectName(QStringLiteral("newKeyPair"));
    backup_ = new QCheckBox(texts_(TextId::BackupKeyOption), options);
    backup_->setObjectName(QStringLiteral("backupKey"));
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->addWidget(newKeyPair_);
    optionsLayout->addWidget(backup_);
    grid->addWidget(options, 7, 0, 1, 5);
    layOut(grid);
}

void Renew::showReplacement(const RequestState& state, const CatalogueCopy& catalogue,
                            const QString& oldSerialNumber, QList<CertificateChoice> certificates) {
    // Sets state_, which showCertificate reads to tell a pending request from a new one.
    begin(state);
    catalogue_ = catalogue;
    certificates_ = std::move(certificates);
    listCertificates(certificate_, certificates_, oldSerialNumber);
    // Called directly because listCertificates blocks the list's signals while it selects.
    showCertificate();
    // A new renewal sends no key options whatever is ticked; a pending one shows the authority's.
    newKeyPair_->setChecked(state_.generateNewKeyPair);
    backup_->setChecked(state_.backupKey);
    // Set explicitly, since toggled is not emitted when setChecked leaves the box as it was.
    backup_->setVisible(state_.generateNewKeyPair);
    newKeyPair_->setEnabled(!state_.pendingMode);
    backup_->setEnabled(!state_.pendingMode);
    profile_->setEnabled(!state_.pendingMode);
}

void Renew::showCertificate() {
    const int position = certificate_->currentIndex();
    // With no certificate selected, an empty choice is used, so the rows and profiles are still
    // refreshed and nothing from an earlier selection remains.
    const CertificateChoice shown = position >= 0 && position < certificates_.size()
                                        ? certificates_[position]
                                        : CertificateChoice{};
    const CertificateChoices::RenewalRows rows = CertificateChoices::renewalRows(shown, texts_);
    for (int i = 0; i < CertificateChoices::kRenewalRows; ++i) {
        labels_[i]->setText(rows[i].label);
        values_[i]->setText(rows[i].value);
        // A row the kind does not use has an empty label, and its edit is hidden with it.
        values_[i]->setVisible(!rows[i].label.isEmpty());
    }

    // A pending request's profile is the authority's; a new one's the holder chooses among the
    // certificate kind's.
    const ProfileChoice choice =
        chooseProfile(catalogue_, shown.subject.kind,
                      state_.pendingMode ? state_.certificationProfileId : std::nullopt);
    profiles_ = choice.profiles;
    profile_->clear();
    // The placeholder takes item 0, so the profile at position i becomes item i + 1.
    profile_->addItem(texts_(TextId::ProfilePlaceholder));
    for (const TokenWs::CertificationProfileDetail& profile : profiles_) {
        profile_->addItem(profile.certificationProfileName.value_or(QString()));
    }
    // A pending profile that was not found has index -1, which gives 0 and selects the
    // placeholder.
    profile_->setCurrentIndex(state_.pendingMode ? choice.index + 1 : 0);
}

// Each check that fails leaves the form open and state_ unchanged. The profile is stored only
// after the last check.
void Renew::confirm() {
    if (!mayConfirm()) {
        return;
    }
    const CertificateChoice* chosen = chosenCertificate(certificate_, certificates_);
    if (chosen == nullptr) {
        return;
    }
    // Item 0 is the placeholder and -1 means no selection, so neither names a profile.
    if (profile_->currentIndex() <= 0) {
        tell(TextId::ChooseProfile, MessageIcon::Error);
        return;
    }
    if (chosen->subjectText.isEmpty()) {
        tell(TextId::CertificateNotOnToken, MessageIcon::Error);
        return;
    }
    state_.profiles = profiles_;
    // Undoes the shift made by the placeholder: item 3 is profiles_[2].
    state_.profileIndex = profile_->currentIndex() - 1;
    startSubmission(CertificateChoices::renewalInput(*chosen, state_.pendingMode));
}
