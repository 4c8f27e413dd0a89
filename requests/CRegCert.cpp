#include "requests/CRegCert.h"

#include "requests/CRequestEdit.h"
#include "ui/Style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>

#include <utility>

namespace {

QString numberedName(const char* name, int number) {
    return QLatin1String(name) + QString::number(number);
}

// An exclusive radio button cannot be unchecked on its own.
void uncheck(QRadioButton* radio) {
    radio->setAutoExclusive(false);
    radio->setChecked(false);
    radio->setAutoExclusive(true);
}

QGroupBox* radioGroup(const QString& title, const char* name, QRadioButton* first,
                      QRadioButton* second, QWidget* parent) {
    auto* group = new QGroupBox(title, parent);
    group->setObjectName(QLatin1String(name));
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addStretch();
    return group;
}

}  // namespace

CRegCert::CRegCert(TextSource texts, Dialogs& dialogs, SubmitRequest submit, QWidget* parent,
                   const RegistrationLook& look)
    : RequestDialog(std::move(texts), dialogs, std::move(submit), parent), look_(look) {
    setWindowTitle(texts_(look_.caption));
    layOutBody();

    // The kind lists look their texts up without the leading space the group boxes keep.
    for (TextId kind : {TextId::PersonalKind, TextId::EnterpriseKind, TextId::StaffKind}) {
        kind_->addItem(texts_(kind).trimmed());
    }
    connect(kind_, &QComboBox::activated, this, &CRegCert::applyKindLayout);
    for (QRadioButton* radio : {cmnd_, hc_, mst_, mns_}) {
        connect(radio, &QRadioButton::toggled, this, &CRegCert::relabelRows);
    }
}

void CRegCert::layOutBody() {
    QGridLayout* grid = bodyGrid();
    auto place = [this, grid](const QString& text, const char* name, QWidget* field, int row,
                              int column) {
        QLabel* label = Style::textLabel(text, this);
        label->setObjectName(QLatin1String(name));
        label->setBuddy(field);
        grid->addWidget(label, row, column);
        grid->addWidget(field, row, column + 1);
        return label;
    };

    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("kind"));
    profile_ = new QComboBox(this);
    profile_->setObjectName(QStringLiteral("profile"));
    province_ = new QComboBox(this);
    province_->setObjectName(QStringLiteral("province"));
    place(texts_(TextId::HolderKindLabel), "kindLabel", kind_, 0, 0);
    place(texts_(look_.profileLabel), "profileLabel", profile_, 0, 3);
    place(RegistrationRows::requiredLabel(texts_(TextId::ProvinceLabel)), "provinceLabel",
          province_, 1, 0);

    auto radio = [this](TextId text, const char* name) {
        auto* button = new QRadioButton(texts_(text), this);
        button->setObjectName(QLatin1String(name));
        return button;
    };
    cmnd_ = radio(TextId::IdCardLabel, "cmnd");
    hc_ = radio(TextId::PassportLabel, "hc");
    mst_ = radio(TextId::TaxCodeLabel, "mst");
    mns_ = radio(TextId::BudgetUnitCodeLabel, "mns");
    grid->addWidget(radioGroup(texts_(TextId::PersonalKind), "personalIdGroup", cmnd_, hc_, this),
                    2, 0, 1, 2);
    grid->addWidget(
        radioGroup(texts_(TextId::EnterpriseKind), "organizationIdGroup", mst_, mns_, this), 2, 3,
        1, 2);

    // Rows 1 to 5 on the left, 6 to 9 on the right.
    for (int i = 0; i < RegistrationRows::kCount; ++i) {
        Row& row = rows_[i];
        row.edit = new CRequestEdit(this);
        row.edit->setObjectName(numberedName("row", i + 1));
        row.label = Style::textLabel(QString(), this);
        row.label->setObjectName(numberedName("rowLabel", i + 1));
        row.label->setBuddy(row.edit);
        const int line = 3 + (i < 5 ? i : i - 5);
        const int column = i < 5 ? 0 : 3;
        grid->addWidget(row.label, line, column);
        grid->addWidget(row.edit, line, column + 1);
    }

    contactPhone_ = new CRequestEdit(this);
    contactPhone_->setObjectName(QStringLiteral("contactPhone"));
    contactEmail_ = new CRequestEdit(this);
    contactEmail_->setObjectName(QStringLiteral("contactEmail"));
    place(RegistrationRows::requiredLabel(texts_(TextId::ContactPhoneLabel)), "contactPhoneLabel",
          contactPhone_, 8, 0);
    place(RegistrationRows::requiredLabel(texts_(TextId::ContactEmailLabel)), "contactEmailLabel",
          contactEmail_, 8, 3);

    backup_ = new QCheckBox(texts_(TextId::BackupKeyOption), this);
    backup_->setObjectName(QStringLiteral("backupKey"));
    if (look_.newKeyPairOption) {
        newKeyPair_ = new QCheckBox(texts_(TextId::NewKeyPairOption), this);
        newKeyPair_->setObjectName(QStringLiteral("newKeyPair"));
        newKeyPair_->setEnabled(false);
        grid->addWidget(newKeyPair_, 9, 0, 1, 2);
        grid->addWidget(backup_, 9, 3, 1, 2);
    } else {
        grid->addWidget(backup_, 9, 0, 1, 5);
    }

    layOut(grid);
}

void CRegCert::showRegistration(const RegistrationOpening& opening, const QStringList& provinces) {
    begin(opening.state);
    country_ = opening.subject.country;
    authority_ = opening.authority;
    const bool pending = state_.pendingMode;

    kind_->setCurrentIndex(static_cast<int>(opening.subject.kind));
    (opening.subject.personalIdType == PersonalIdType::Hc ? hc_ : cmnd_)->setChecked(true);
    (opening.subject.organizationIdType == OrganizationIdType::Mns ? mns_ : mst_)->setChecked(true);
    province_->clear();
    province_->addItem(texts_(TextId::ProvincePlaceholder));
    province_->addItems(provinces);
    province_->setCurrentIndex(opening.provincePosition + 1);
    applyKindLayout();
    profile_->setCurrentIndex(opening.state.profileIndex + 1);

    const RegistrationRows::Texts texts = RegistrationRows::fill(opening.subject);
    for (int i = 0; i < RegistrationRows::kCount; ++i) {
        rows_[i].edit->setText(texts[i]);
        rows_[i].edit->setReadOnly(pending);
    }
    contactPhone_->setText(state_.phoneContract);
    contactEmail_->setText(state_.emailContract);
    contactPhone_->setReadOnly(pending);
    contactEmail_->setReadOnly(pending);
    backup_->setChecked(state_.backupKey);
    if (newKeyPair_ != nullptr) {
        newKeyPair_->setChecked(state_.generateNewKeyPair);
    }

    // The authority prepared a pending registration: the holder only confirms it.
    for (QWidget* control : std::initializer_list<QWidget*>{kind_, profile_, province_, backup_}) {
        control->setEnabled(!pending);
    }
    if (pending) {
        for (QRadioButton* radio : {cmnd_, hc_, mst_, mns_}) {
            radio->setEnabled(false);
        }
    }
}

ProfileKind CRegCert::kind() const {
    return static_cast<ProfileKind>(kind_->currentIndex());
}

PersonalIdType CRegCert::personalIdType() const {
    return hc_->isChecked() ? PersonalIdType::Hc : PersonalIdType::Cmnd;
}

OrganizationIdType CRegCert::organizationIdType() const {
    return mns_->isChecked() ? OrganizationIdType::Mns : OrganizationIdType::Mst;
}

void CRegCert::applyKindLayout() {
    for (const Row& row : rows_) {
        row.edit->setReadOnly(false);
    }
    if (!cmnd_->isChecked() && !hc_->isChecked()) {
        cmnd_->setChecked(true);
    }
    if (!mst_->isChecked() && !mns_->isChecked()) {
        mst_->setChecked(true);
    }
    // Only the identifiers the kind carries can be chosen.
    const bool personalIds = kind() != ProfileKind::Enterprise;
    const bool organizationIds = kind() != ProfileKind::Personal;
    for (QRadioButton* radio : {cmnd_, hc_}) {
        radio->setEnabled(personalIds);
        if (!personalIds) {
            uncheck(radio);
        }
    }
    for (QRadioButton* radio : {mst_, mns_}) {
        radio->setEnabled(organizationIds);
        if (!organizationIds) {
            uncheck(radio);
        }
    }
    relabelRows();

    state_.profiles = authority_ ? profilesOfKind(*authority_, kind())
                                 : QList<TokenWs::CertificationProfileDetail>{};
    profile_->clear();
    profile_->addItem(texts_(TextId::ProfilePlaceholder));
    for (const TokenWs::CertificationProfileDetail& profile : state_.profiles) {
        profile_->addItem(profile.certificationProfileName.value_or(QString()));
    }
    profile_->setCurrentIndex(0);
}

void CRegCert::relabelRows() {
    const RegistrationRows::Rows rows =
        RegistrationRows::rows(kind(), personalIdType(), organizationIdType(), texts_);
    for (int i = 0; i < RegistrationRows::kCount; ++i) {
        rows_[i].label->setText(rows[i].label);
        rows_[i].edit->setVisible(rows[i].field != RegistrationRows::Field::None);
    }
}

void CRegCert::confirm() {
    if (!mayConfirm()) {
        return;
    }
    if (look_.profileRequired && profile_->currentIndex() <= 0) {
        tell(TextId::ChooseProfile, MessageIcon::Error);
        return;
    }
    if (province_->currentIndex() <= 0) {
        tell(TextId::ChooseProvince, MessageIcon::Error);
        return;
    }
    state_.profileIndex = profile_->currentIndex() - 1;
    state_.backupKey = backup_->isChecked();
    startSubmission(input());
}

RequestInput CRegCert::input() const {
    RegistrationRows::Texts texts;
    for (int i = 0; i < RegistrationRows::kCount; ++i) {
        texts[i] = rows_[i].edit->text();
    }
    SubjectFields chosen;
    chosen.kind = kind();
    chosen.personalIdType = personalIdType();
    chosen.organizationIdType = organizationIdType();
    chosen.province = province_->currentText();
    chosen.country = country_;

    RequestInput input;
    input.subject = RegistrationRows::read(texts, chosen);
    input.phoneContract = contactPhone_->text();
    input.emailContract = contactEmail_->text();
    input.caName = authority_ ? authority_->caName.value_or(QString()) : QString();
    return input;
}
