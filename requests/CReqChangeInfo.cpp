/*
 * Lets the holder pick a certificate of the token, edit its subject and submit a request for a
 * changed one. showReplacement stores the certificates, provinces and authority name and fills the
 * list; showCertificate then puts the selected certificate's subject, or the approved one of a
 * pending request, into the rows. confirm joins the edited rows with the serial number and
 * container of the chosen certificate. The list and certificates_ must match position by position,
 * because the selection is used as an index.
 */
#include "requests/CReqChangeInfo.h"

#include "requests/RegistrationOpening.h"
#include "requests/SubjectRowControls.h"
#include "ui/Style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>

CReqChangeInfo::CReqChangeInfo(TextSource texts, Dialogs& dialogs, SubmitRequest submit,
                               QWidget* parent)
    : RequestDialog(std::move(texts), dialogs, std::move(submit), parent) {
    setWindowTitle(texts_(TextId::ChangeInfoItem));
    layOutBody();
    // layOutBody has to run first, as it creates the list. This signal also fires when code
    // changes the selection, so filling the list can run showCertificate.
    connect(certificate_, &QComboBox::currentIndexChanged, this, &CReqChangeInfo::showCertificate);
}

void CReqChangeInfo::layOutBody() {
    QGridLayout* grid = bodyGrid();
    certificate_ = new QComboBox(this);
    certificate_->setObjectName(QStringLiteral("certificate"));
    QLabel* label = Style::textLabel(texts_(TextId::CertificateLabel), this);
    label->setObjectName(QStringLiteral("certificateLabel"));
    label->setBuddy(certificate_);
    grid->addWidget(label, 0, 0);
    grid->addWidget(certificate_, 0, 1, 1, 4);
    subject_ = new SubjectRowControls(this, grid, 1, texts_);
    // A starting layout, which stands until showCertificate applies the kind of a listed
    // certificate.
    subject_->showKind(ProfileKind::Enterprise, PersonalIdType::Cmnd, OrganizationIdType::Mst);

    // The key options only show what the request carries: none in a new request, the
    // authority's in a pending one.
    auto* options = new QGroupBox(texts_(TextId::KeyOptionsGroup), this);
    options->setObjectName(QStringLiteral("keyOptions"));
    newKeyPair_ = new QCheckBox(texts_(TextId::NewKeyPairOption), options);
    newKeyPair_->setObjectName(QStringLiteral("newKeyPair"));
    backup_ = new QCheckBox(texts_(TextId::BackupKeyOption), options);
    backup_->setObjectName(QStringLiteral("backupKey"));
    newKeyPair_->setEnabled(false);
    backup_->setEnabled(false);
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->addWidget(newKeyPair_);
    optionsLayout->addWidget(backup_);
    grid->addWidget(options, subject_->nextLine(), 0, 1, 5);
    layOut(grid);
}

void CReqChangeInfo::showReplacement(const RequestState& state, const CatalogueCopy& catalogue,
                                     const QString& oldSerialNumber,
                                     QList<CertificateChoice> certificates) {
    begin(state);
    provinces_ = catalogue.provinces;
    caName_ = catalogue.defaultAuthority ? catalogue.defaultAuthority->caName.value_or(QString())
                                         : QString();
    // The values showCertificate reads are set before the list is filled, since filling it can
    // already trigger that method.
    certificates_ = std::move(certificates);
    newKeyPair_->setChecked(state_.generateNewKeyPair);
    backup_->setChecked(state_.backupKey);
    listCertificates(certificate_, certificates_, oldSerialNumber);
    // The signal stays silent when the position does not change, so the rows are filled explicitly
    // for the new state and certificates.
    showCertificate();
}

void CReqChangeInfo::showCertificate() {
    const int position = certificate_->currentIndex();
    // The position is -1 when nothing is selected, as in an empty list; the rows then stay as they
    // are.
    if (position < 0 || position >= certificates_.size()) {
        return;
    }
    // A pending change shows the subject the authority approved, a new one the certificate's.
    SubjectFields shown = certificates_[position].subject;
    // shown is a copy, so parsing the approved subject into it leaves the certificate's own values
    // in certificates_ untouched. The kind, the identifier types and the province below are taken
    // after this step and so follow the approved subject.
    if (state_.pendingMode) {
        SubjectName::parseServiceForm(state_.subjectDn, shown);
    }
    subject_->showKind(shown.kind, shown.personalIdType, shown.organizationIdType);
    subject_->fill(shown);
    subject_->setProvinces(provinces_, provincePosition(provinces_, shown.province));
    // Without a new key pair the certificate stays bound to the identifiers it was issued for.
    if (!state_.generateNewKeyPair && shown.kind != ProfileKind::Personal) {
        subject_->lockIdentifiers();
    }
}

void CReqChangeInfo::confirm() {
    if (!mayConfirm()) {
        return;
    }
    const CertificateChoice* chosen = chosenCertificate(certificate_, certificates_);
    // Without a chosen certificate there is no serial number or container to send, so nothing is
    // submitted.
    if (chosen == nullptr) {
        return;
    }
    if (!subject_->provinceChosen()) {
        tell(TextId::ChooseProvince, MessageIcon::Error);
        return;
    }
    RequestInput input;
    SubjectFields kept;
    // The country comes from the chosen certificate and is handed to read, which supplies the
    // subject from the rows.
    kept.country = chosen->subject.country;
    input.subject = subject_->read(kept);
    input.oldSerialNumber = chosen->serialText;
    input.certificateContainer = chosen->containerName;
    input.caName = caName_;
    startSubmission(input);
}
