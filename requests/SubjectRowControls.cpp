/*
 * Builds and drives the block of a form where a subject is entered. The rows have no fixed
 * meaning: RegistrationRows decides from the kind and the chosen identifier types what a row
 * holds, and relabelRows puts that on screen. showKind sets the kind that fill, read and
 * lockIdentifiers work with, so it comes before them. It also makes the rows writable and resets
 * the radio buttons, so locks must be applied after it.
 */
#include "requests/SubjectRowControls.h"

#include "requests/CRequestEdit.h"
#include "ui/Style.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>

namespace {

// An exclusive radio button cannot be unchecked on its own.
void uncheck(QRadioButton* radio) {
    radio->setAutoExclusive(false);
    radio->setChecked(false);
    // Exclusivity is restored last, so a later click on one button clears its partner again.
    radio->setAutoExclusive(true);
}

// Adding the buttons to the layout makes the box their parent. Auto-exclusive buttons exclude
// others with the same parent, so separate boxes let a personal and an organisation type be
// checked together.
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

bool isIdentifier(RegistrationRows::Field field) {
    return field == RegistrationRows::Field::PersonalIdNumber ||
           field == RegistrationRows::Field::OrganizationIdNumber;
}

}  // namespace

// The widgets belong to form or to a group box inside it and are deleted with it, as is this
// object. Row labels stay blank until showKind runs, since nothing here calls relabelRows.
SubjectRowControls::SubjectRowControls(QWidget* form, QGridLayout* grid, int firstLine,
                                       const TextSource& texts)
    : QObject(form), texts_(texts) {
    province_ = new QComboBox(form);
    province_->setObjectName(QStringLiteral("province"));
    QLabel* provinceLabel =
        Style::textLabel(RegistrationRows::requiredLabel(texts_(TextId::ProvinceLabel)), form);
    provinceLabel->setObjectName(QStringLiteral("provinceLabel"));
    provinceLabel->setBuddy(province_);
    grid->addWidget(provinceLabel, firstLine, 0);
    grid->addWidget(province_, firstLine, 1);

    auto radio = [this, form](TextId text, const char* name) {
        auto* button = new QRadioButton(texts_(text), form);
        button->setObjectName(QLatin1String(name));
        // Choosing one button also unchecks its partner, so relabelRows can run twice for one
        // click. It works from the current state alone, so the repeat does no harm.
        connect(button, &QRadioButton::toggled, this, &SubjectRowControls::relabelRows);
        return button;
    };
    cmnd_ = radio(TextId::IdCardLabel, "cmnd");
    hc_ = radio(TextId::PassportLabel, "hc");
    mst_ = radio(TextId::TaxCodeLabel, "mst");
    mns_ = radio(TextId::BudgetUnitCodeLabel, "mns");
    grid->addWidget(radioGroup(texts_(TextId::PersonalKind), "personalIdGroup", cmnd_, hc_, form),
                    firstLine + 1, 0, 1, 2);
    grid->addWidget(
        radioGroup(texts_(TextId::EnterpriseKind), "organizationIdGroup", mst_, mns_, form),
        firstLine + 1, 3, 1, 2);

    const int rowsLine = firstLine + 2;
    for (int i = 0; i < RegistrationRows::kCount; ++i) {
        Row& row = rows_[i];
        row.edit = new CRequestEdit(form);
        row.edit->setObjectName(QStringLiteral("row%1").arg(i + 1));
        row.label = Style::textLabel(QString(), form);
        row.label->setObjectName(QStringLiteral("rowLabel%1").arg(i + 1));
        row.label->setBuddy(row.edit);
        // Index 6, named "row7", goes to the second row line with its label in column 3 and its
        // edit in column 4.
        const int line = rowsLine + (i < 5 ? i : i - 5);
        const int column = i < 5 ? 0 : 3;
        grid->addWidget(row.label, line, column);
        grid->addWidget(row.edit, line, column + 1);
    }
    nextLine_ = rowsLine + 5;
}

void SubjectRowControls::setProvinces(const QStringList& provinces, int position) {
    province_->clear();
    province_->addItem(texts_(TextId::ProvincePlaceholder));
    province_->addItems(provinces);
    // The placeholder takes index 0, which shifts the provinces by one: position 0 selects index
    // 1, and -1 selects the placeholder.
    province_->setCurrentIndex(position + 1);
}

void SubjectRowControls::showKind(ProfileKind kind, PersonalIdType personalIdType,
                                  OrganizationIdType organizationIdType) {
    kind_ = kind;
    // Lifts an earlier row lock. The province list is not touched here, so it stays disabled after
    // disableChoices.
    setRowsReadOnly(false);
    // Only the identifiers the kind carries can be chosen.
    const bool personalIds = kind != ProfileKind::Enterprise;
    const bool organizationIds = kind != ProfileKind::Personal;
    // The blockers last until the function returns and keep relabelRows from running on a half-set
    // choice; the direct call at the end does it once.
    const QSignalBlocker quietCmnd(cmnd_);
    const QSignalBlocker quietHc(hc_);
    const QSignalBlocker quietMst(mst_);
    const QSignalBlocker quietMns(mns_);
    // Clearing all four first leaves a pair the kind does not carry with nothing checked. The
    // getters then report Cmnd or Mst for that pair.
    for (QRadioButton* radio : {cmnd_, hc_, mst_, mns_}) {
        uncheck(radio);
    }
    if (personalIds) {
        (personalIdType == PersonalIdType::Hc ? hc_ : cmnd_)->setChecked(true);
    }
    if (organizationIds) {
        (organizationIdType == OrganizationIdType::Mns ? mns_ : mst_)->setChecked(true);
    }
    cmnd_->setEnabled(personalIds);
    hc_->setEnabled(personalIds);
    mst_->setEnabled(organizationIds);
    mns_->setEnabled(organizationIds);
    relabelRows();
}

void SubjectRowControls::fill(const SubjectFields& fields) {
    SubjectFields shown = fields;
    // The kind on screen replaces the one in fields, so the texts match the rows as labelled. The
    // radio buttons and the province are not set from fields.
    shown.kind = kind_;
    const RegistrationRows::Texts texts = RegistrationRows::fill(shown);
    for (int i = 0; i < RegistrationRows::kCount; ++i) {
        rows_[i].edit->setText(texts[i]);
    }
}

void SubjectRowControls::setRowsReadOnly(bool readOnly) {
    for (const Row& row : rows_) {
        row.edit->setReadOnly(readOnly);
    }
}

void SubjectRowControls::lockIdentifiers() {
    // Asks the current layout which rows hold an identifier instead of relying on fixed indexes.
    // The other rows keep their read-only state.
    const RegistrationRows::Rows rows =
        RegistrationRows::rows(kind_, personalIdType(), organizationIdType(), texts_);
    for (int i = 0; i < RegistrationRows::kCount; ++i) {
        if (isIdentifier(rows[i].field)) {
            rows_[i].edit->setReadOnly(true);
        }
    }
    // A locked number keeps the type it was issued with.
    for (QRadioButton* radio : {cmnd_, hc_, mst_, mns_}) {
        radio->setEnabled(false);
    }
}

void SubjectRowControls::disableChoices() {
    // The list type is spelled out because the combo box and the radio buttons have different
    // pointer types, from which no common element type can be deduced.
    for (QWidget* control : std::initializer_list<QWidget*>{province_, cmnd_, hc_, mst_, mns_}) {
        control->setEnabled(false);
    }
}

bool SubjectRowControls::provinceChosen() const {
    // Index 0 is the placeholder and -1 an empty list; neither counts as a choice.
    return province_->currentIndex() > 0;
}

SubjectFields SubjectRowControls::read(SubjectFields fields) const {
    RegistrationRows::Texts texts;
    for (int i = 0; i < RegistrationRows::kCount; ++i) {
        texts[i] = rows_[i].edit->text();
    }
    // The kind and types that labelled the rows are set before RegistrationRows::read, so the
    // texts are interpreted by the layout the holder saw.
    fields.kind = kind_;
    fields.personalIdType = personalIdType();
    fields.organizationIdType = organizationIdType();
    // Without this test the placeholder's text would be taken for a province.
    fields.province = provinceChosen() ? province_->currentText() : QString();
    return RegistrationRows::read(texts, fields);
}

PersonalIdType SubjectRowControls::personalIdType() const {
    // With neither button checked, as for an Enterprise holder, the answer is Cmnd.
    return hc_->isChecked() ? PersonalIdType::Hc : PersonalIdType::Cmnd;
}

OrganizationIdType SubjectRowControls::organizationIdType() const {
    return mns_->isChecked() ? OrganizationIdType::Mns : OrganizationIdType::Mst;
}

void SubjectRowControls::relabelRows() {
    const RegistrationRows::Rows rows =
        RegistrationRows::rows(kind_, personalIdType(), organizationIdType(), texts_);
    for (int i = 0; i < RegistrationRows::kCount; ++i) {
        rows_[i].label->setText(rows[i].label);
        // An unused row's edit is hidden but not cleared, and read still passes its text on.
        rows_[i].edit->setVisible(rows[i].field != RegistrationRows::Field::None);
    }
}
