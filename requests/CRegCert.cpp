#include "requests/CRegCert.h"

#include "platform/Worker.h"
#include "requests/CRequestEdit.h"
#include "ui/Style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>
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

CRegCert::CRegCert(TextSource texts, Dialogs& dialogs, SubmitRequest submit, QWidget* parent)
    : QDialog(parent), texts_(std::move(texts)), dialogs_(dialogs), submit_(std::move(submit)) {
    setWindowTitle(texts_(TextId::RegisterItem));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    layOut();

    // The kind lists look their texts up without the leading space the group boxes keep.
    for (TextId kind : {TextId::PersonalKind, TextId::EnterpriseKind, TextId::StaffKind}) {
        kind_->addItem(texts_(kind).trimmed());
    }
    connect(kind_, &QComboBox::activated, this, &CRegCert::applyKindLayout);
    for (QRadioButton* radio : {cmnd_, hc_, mst_, mns_}) {
        connect(radio, &QRadioButton::toggled, this, &CRegCert::relabelRows);
    }
    connect(send_, &QPushButton::clicked, this, &CRegCert::confirm);
    connect(cancel_, &QPushButton::clicked, this, &CRegCert::reject);
}

CRegCert::~CRegCert() {
    // A submission still running when the form goes ends on its own; nobody waits for it here.
    stop_.request_stop();
}

void CRegCert::layOut() {
    auto* title = Style::textLabel(texts_(TextId::RequestFormTitle), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(Style::titleFont());
    auto* note = Style::textLabel(texts_(TextId::RequestFormNote), this);
    note->setObjectName(QStringLiteral("note"));
    note->setFont(Style::titleFont());

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(Style::dluToPixelsX(6));
    grid->setVerticalSpacing(Style::dluToPixelsY(3));
    // Columns: label and field on the left, label and field on the right.
    grid->setColumnMinimumWidth(1, Style::dluToPixelsX(140));
    grid->setColumnMinimumWidth(4, Style::dluToPixelsX(140));
    grid->setColumnMinimumWidth(2, Style::dluToPixelsX(8));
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
    place(texts_(TextId::ProfileLabel), "profileLabel", profile_, 0, 3);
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
    grid->addWidget(backup_, 9, 0, 1, 5);

    send_ = new QPushButton(texts_(TextId::SendRequestButton), this);
    send_->setObjectName(QStringLiteral("sendButton"));
    send_->setDefault(true);
    cancel_ = new QPushButton(texts_(TextId::CancelButton), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    Style::setButtonRole(cancel_, Style::ButtonRole::Secondary);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(send_, QDialogButtonBox::ActionRole);
    buttons->addButton(cancel_, QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Style::dluToPixelsX(7), Style::dluToPixelsY(7),
                               Style::dluToPixelsX(7), Style::dluToPixelsY(7));
    // The form is as large as its texts need, in whichever language.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addSpacing(Style::dluToPixelsY(4));
    layout->addLayout(grid);
    layout->addSpacing(Style::dluToPixelsY(4));
    layout->addWidget(buttons);
}

void CRegCert::showRegistration(const RegistrationOpening& opening, const QStringList& provinces) {
    state_ = opening.state;
    country_ = opening.subject.country;
    authority_ = opening.authority;
    certificateInstalled_ = false;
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

void CRegCert::tell(TextId text, MessageIcon icon) const {
    dialogs_.showMessage(texts_(text), texts_(TextId::Caption), icon);
}

void CRegCert::confirm() {
    if (submitting_) {
        return;
    }
    // The authority refused the last request for now; it takes no other until it says so.
    if (state_.lastResponseCode == 1) {
        tell(TextId::RequestNotPossibleYet, MessageIcon::Information);
        return;
    }
    if (profile_->currentIndex() <= 0) {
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

void CRegCert::startSubmission(const RequestInput& input) {
    submitting_ = true;
    send_->setEnabled(false);
    stop_ = std::stop_source();
    auto outcome = std::make_shared<SubmissionOutcome>();
    // Nobody joins the worker: the submission may be waiting for this thread to show the holder
    // something. Its end comes back to the form only while the form lives.
    Worker::runDetached(
        [submit = submit_, state = state_, input, stop = stop_, outcome](std::stop_token shutdown) {
            // The program's close stops the submission as the holder's cancel does.
            std::stop_callback onShutdown(shutdown, [stop]() mutable { stop.request_stop(); });
            *outcome = submit(state, input, stop.get_token());
            return WorkResult{};
        },
        this, [this, outcome](const WorkResult& result) { submissionEnded(*outcome, result); });
}

void CRegCert::submissionEnded(const SubmissionOutcome& outcome, const WorkResult& result) {
    submitting_ = false;
    send_->setEnabled(true);
    if (cancelRequested_) {
        QDialog::reject();
        return;
    }
    if (result.code == WorkResult::kFailed) {
        // The submission broke off (memory ran out); what it had shown goes, the holder is told.
        dialogs_.closeWait();
        tell(TextId::CertificateNotInstalled, MessageIcon::Error);
        return;
    }
    state_.lastResponseCode = outcome.lastResponseCode;
    certificateInstalled_ = outcome.certificateInstalled;
    if (outcome.closeForm) {
        accept();
    }
}

void CRegCert::reject() {
    if (!submitting_) {
        QDialog::reject();
        return;
    }
    // The submission may be waiting for this thread to show the holder something, so the form
    // never waits for it: it asks it to stop and ends when it has.
    cancelRequested_ = true;
    cancel_->setEnabled(false);
    stop_.request_stop();
}

void CRegCert::setVisible(bool visible) {
    // Hiding a modal dialog ends its event loop and with it the form. The token's removal hides
    // the form before it cancels it; while a submission runs that counts as the cancel alone.
    if (!visible && submitting_) {
        reject();
        return;
    }
    QDialog::setVisible(visible);
}
