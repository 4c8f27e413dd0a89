/*
 * Fills in, checks and submits the form for a registration or, with the other look, a re-issue.
 * showRegistration copies an opening into the controls and locks them when the request is pending;
 * confirm takes the choices back and starts the submission. The kind list drives the rest:
 * applyKindLayout changes the subject rows and rebuilds the profile list whenever the kind is set.
 * Profile and backup choice travel in the base dialog's state_, the typed values in the
 * RequestInput that input() builds.
 */
#include "requests/CRegCert.h"

#include "requests/CRequestEdit.h"
#include "requests/SubjectRowControls.h"
#include "ui/Style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include <utility>

CRegCert::CRegCert(TextSource texts, Dialogs& dialogs, SubmitRequest submit, QWidget* parent,
                   const RegistrationLook& look)
    : RequestDialog(std::move(texts), dialogs, std::move(submit), parent), look_(look) {
    setWindowTitle(texts_(look_.caption));
    layOutBody();

    // The kind lists look their texts up without the leading space the group boxes keep.
    for (TextId kind : {TextId::PersonalKind, TextId::EnterpriseKind, TextId::StaffKind}) {
        // kind() casts the list position to a ProfileKind and showRegistration casts the other
        // way, so these items must stay in the order of the enum's values.
        kind_->addItem(texts_(kind).trimmed());
    }
    // activated fires for the holder's own choice but not for setCurrentIndex, which is why
    // showRegistration calls applyKindLayout itself.
    connect(kind_, &QComboBox::activated, this, &CRegCert::applyKindLayout);
}

void CRegCert::layOutBody() {
    QGridLayout* grid = bodyGrid();
    // Puts a label and its field side by side. Labels go to column 0 or 3, so the fields land in
    // column 1 or 4.
    auto place = [this, grid](const QString& text, const char* name, QWidget* field, int row,
                              int column) {
        QLabel* label = Style::textLabel(text, this);
        label->setObjectName(QLatin1String(name));
        label->setBuddy(field);
        grid->addWidget(label, row, column);
        grid->addWidget(field, row, column + 1);
    };

    kind_ = new QComboBox(this);
    kind_->setObjectName(QStringLiteral("kind"));
    profile_ = new QComboBox(this);
    profile_->setObjectName(QStringLiteral("profile"));
    place(texts_(TextId::HolderKindLabel), "kindLabel", kind_, 0, 0);
    place(texts_(look_.profileLabel), "profileLabel", profile_, 0, 3);
    subject_ = new SubjectRowControls(this, grid, 1, texts_);
    // The subject rows start at grid row 1 and report the first row after them, so the contact
    // fields and options move along if their number changes.
    const int line = subject_->nextLine();

    contactPhone_ = new CRequestEdit(this);
    contactPhone_->setObjectName(QStringLiteral("contactPhone"));
    contactEmail_ = new CRequestEdit(this);
    contactEmail_->setObjectName(QStringLiteral("contactEmail"));
    place(RegistrationRows::requiredLabel(texts_(TextId::ContactPhoneLabel)), "contactPhoneLabel",
          contactPhone_, line, 0);
    place(RegistrationRows::requiredLabel(texts_(TextId::ContactEmailLabel)), "contactEmailLabel",
          contactEmail_, line, 3);

    backup_ = new QCheckBox(texts_(TextId::BackupKeyOption), this);
    backup_->setObjectName(QStringLiteral("backupKey"));
    // With the registration look newKeyPair_ stays null, so code that uses it has to check first.
    if (look_.newKeyPairOption) {
        newKeyPair_ = new QCheckBox(texts_(TextId::NewKeyPairOption), this);
        newKeyPair_->setObjectName(QStringLiteral("newKeyPair"));
        newKeyPair_->setEnabled(false);
        grid->addWidget(newKeyPair_, line + 1, 0, 1, 2);
        grid->addWidget(backup_, line + 1, 3, 1, 2);
    } else {
        grid->addWidget(backup_, line + 1, 0, 1, 5);
    }

    layOut(grid);
}

void CRegCert::showRegistration(const RegistrationOpening& opening, const QStringList& provinces) {
    begin(opening.state);
    country_ = opening.subject.country;
    authority_ = opening.authority;
    const bool pending = state_.pendingMode;

    kind_->setCurrentIndex(static_cast<int>(opening.subject.kind));
    subject_->setProvinces(provinces, opening.provincePosition);
    subject_->showKind(opening.subject.kind, opening.subject.personalIdType,
                       opening.subject.organizationIdType);
    // Has to follow showKind, whose identifier types it reads back, and to precede the profile
    // selection, because it refills that list and resets it to the placeholder.
    applyKindLayout();
    // Position 0 is the placeholder: profile index 2 becomes position 3, and -1 selects the
    // placeholder. confirm subtracts the 1 again.
    profile_->setCurrentIndex(opening.state.profileIndex + 1);

    subject_->fill(opening.subject);
    subject_->setRowsReadOnly(pending);
    contactPhone_->setText(state_.phoneContract);
    contactEmail_->setText(state_.emailContract);
    contactPhone_->setReadOnly(pending);
    contactEmail_->setReadOnly(pending);
    backup_->setChecked(state_.backupKey);
    if (newKeyPair_ != nullptr) {
        newKeyPair_->setChecked(state_.generateNewKeyPair);
    }

    // The authority prepared a pending registration: the holder only confirms it.
    for (QWidget* control : std::initializer_list<QWidget*>{kind_, profile_, backup_}) {
        control->setEnabled(!pending);
    }
    if (pending) {
        subject_->disableChoices();
    }
}

ProfileKind CRegCert::kind() const {
    return static_cast<ProfileKind>(kind_->currentIndex());
}

void CRegCert::applyKindLayout() {
    // The identifier types chosen so far stay where the new kind carries them.
    const SubjectFields shown = subject_->read({});
    subject_->showKind(kind(), shown.personalIdType, shown.organizationIdType);

    // The profiles and the list are rebuilt together and in the same order, since the list
    // position less one is the index into state_.profiles. Without an authority just the
    // placeholder is listed.
    state_.profiles = authority_ ? profilesOfKind(*authority_, kind())
                                 : QList<TokenWs::CertificationProfileDetail>{};
    profile_->clear();
    profile_->addItem(texts_(TextId::ProfilePlaceholder));
    for (const TokenWs::CertificationProfileDetail& profile : state_.profiles) {
        profile_->addItem(profile.certificationProfileName.value_or(QString()));
    }
    profile_->setCurrentIndex(0);
}

void CRegCert::confirm() {
    if (!mayConfirm()) {
        return;
    }
    // The re-issue look does not require a profile, so there the placeholder passes and is stored
    // as profileIndex -1.
    if (look_.profileRequired && profile_->currentIndex() <= 0) {
        tell(TextId::ChooseProfile, MessageIcon::Error);
        return;
    }
    if (!subject_->provinceChosen()) {
        tell(TextId::ChooseProvince, MessageIcon::Error);
        return;
    }
    // These two choices are not part of the RequestInput, so they must be in state_ before the
    // submission starts.
    state_.profileIndex = profile_->currentIndex() - 1;
    state_.backupKey = backup_->isChecked();
    startSubmission(input());
}

RequestInput CRegCert::input() const {
    SubjectFields chosen;
    // The country kept from the opening is handed to read along with the otherwise empty fields.
    chosen.country = country_;
    RequestInput input;
    input.subject = subject_->read(chosen);
    input.phoneContract = contactPhone_->text();
    input.emailContract = contactEmail_->text();
    input.caName = authority_ ? authority_->caName.value_or(QString()) : QString();
    return input;
}
