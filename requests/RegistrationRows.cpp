/*
 * Maps between a subject's fields and the nine rows of a form by way of one layout table per kind
 * of holder. Labelling, filling and reading back all look up the same table, so a row's label,
 * text and field agree as long as the same kind is used throughout. A second lookup turns a field
 * into a pointer to the matching string member, which lets one loop serve both directions.
 */
#include "requests/RegistrationRows.h"

namespace RegistrationRows {

namespace {

using F = Field;

// By kind index (personal, enterprise, staff), rows 1 to 9.
constexpr std::array<std::array<Field, kCount>, 3> kLayout{{
    {F::CommonName, F::PersonalIdNumber, F::Email, F::Phone, F::Locality, F::None, F::None, F::None,
     F::None},
    {F::CommonName, F::Organization, F::OrganizationalUnit, F::OrganizationIdNumber, F::Email,
     F::Phone, F::Locality, F::None, F::None},
    {F::CommonName, F::PersonalIdNumber, F::Email, F::Phone, F::Locality, F::Title,
     F::OrganizationalUnit, F::Organization, F::OrganizationIdNumber},
}};

// The enumerator's value is the table index, so ProfileKind must keep the order personal,
// enterprise, staff, with values 0 to 2.
const std::array<Field, kCount>& layoutOf(ProfileKind kind) {
    return kLayout[static_cast<int>(kind)];
}

// Gives nullptr for an unused row, which fill and read test before they touch the subject.
QString SubjectFields::*memberOf(Field field) {
    switch (field) {
        case F::CommonName:
            return &SubjectFields::commonName;
        case F::PersonalIdNumber:
            return &SubjectFields::personalIdNumber;
        case F::Organization:
            return &SubjectFields::organization;
        case F::OrganizationalUnit:
            return &SubjectFields::organizationalUnit;
        case F::OrganizationIdNumber:
            return &SubjectFields::organizationIdNumber;
        case F::Title:
            return &SubjectFields::title;
        case F::Phone:
            return &SubjectFields::phone;
        case F::Email:
            return &SubjectFields::email;
        case F::Locality:
            return &SubjectFields::locality;
        case F::None:
            break;
    }
    return nullptr;
}

// The kind changes only the name's label, and the identifier types only those of their own rows.
// With Hc, for example, the personal number is labelled as a passport, with any other type as an
// identity card.
TextId labelOf(Field field, ProfileKind kind, PersonalIdType personalIdType,
               OrganizationIdType organizationIdType) {
    switch (field) {
        case F::CommonName:
            // An organisation has a name, a person a full name.
            return kind == ProfileKind::Enterprise ? TextId::CommonNameLabel
                                                   : TextId::FullNameLabel;
        case F::PersonalIdNumber:
            return personalIdType == PersonalIdType::Hc ? TextId::PassportLabel
                                                        : TextId::IdCardLabel;
        case F::Organization:
            return TextId::OrganisationLabel;
        case F::OrganizationalUnit:
            return TextId::UnitLabel;
        case F::OrganizationIdNumber:
            return organizationIdType == OrganizationIdType::Mns ? TextId::BudgetUnitCodeLabel
                                                                 : TextId::TaxCodeLabel;
        case F::Title:
            return TextId::JobTitleLabel;
        case F::Phone:
            return TextId::PhoneLabel;
        case F::Email:
            return TextId::EmailLabel;
        case F::Locality:
        case F::None:  // unused rows are never labelled
            break;
    }
    return TextId::LocalityLabel;
}

// Applied to the layouts, this marks rows 1 and 2 for a person, 1, 2 and 4 for an enterprise, and
// 1, 2, 8 and 9 for staff.
bool isRequired(Field field) {
    return field == F::CommonName || field == F::PersonalIdNumber || field == F::Organization ||
           field == F::OrganizationIdNumber;
}

}  // namespace

QString requiredLabel(const QString& label) {
    return label + QStringLiteral(" (*)");
}

Rows rows(ProfileKind kind, PersonalIdType personalIdType, OrganizationIdType organizationIdType,
          const TextSource& texts) {
    Rows result;
    for (int i = 0; i < kCount; ++i) {
        Row& row = result[i];
        row.field = layoutOf(kind)[i];
        // The row keeps its defaults: no field, an empty label and not required.
        if (row.field == F::None) {
            continue;
        }
        row.required = isRequired(row.field);
        const QString label = texts(labelOf(row.field, kind, personalIdType, organizationIdType));
        row.label = row.required ? requiredLabel(label) : label;
    }
    return result;
}

// Rows without a field keep the empty string they start with.
Texts fill(const SubjectFields& fields) {
    Texts texts;
    for (int i = 0; i < kCount; ++i) {
        if (const auto member = memberOf(layoutOf(fields.kind)[i])) {
            texts[i] = fields.*member;
        }
    }
    return texts;
}

SubjectFields read(const Texts& texts, SubjectFields fields) {
    // Relies on None standing before CommonName and Locality being last in Field. Each value in
    // between needs a member in memberOf, because the pointer is used here without a test.
    for (int field = int(F::CommonName); field <= int(F::Locality); ++field) {
        (fields.*memberOf(Field(field))).clear();
    }
    // Only fields in the layout of this kind are written back. An enterprise subject that arrived
    // with a title therefore leaves with an empty one, as no enterprise row holds it.
    for (int i = 0; i < kCount; ++i) {
        if (const auto member = memberOf(layoutOf(fields.kind)[i])) {
            fields.*member = texts[i];
        }
    }
    return fields;
}

}  // namespace RegistrationRows
