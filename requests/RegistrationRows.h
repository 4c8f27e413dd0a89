#pragma once

#include "requests/SubjectName.h"
#include "settings/TextSource.h"

#include <QString>

#include <array>

// The nine subject rows of the registration form and of the forms laid out like it: which field
// each row holds for a kind of holder, how the row is labelled, and the way between the rows'
// texts and a subject's fields.
namespace RegistrationRows {

constexpr int kCount = 9;

// The subject fields a row can hold.
enum class Field {
    None,  // the row is not used: its label is empty and its edit hidden
    CommonName,
    PersonalIdNumber,
    Organization,
    OrganizationalUnit,
    OrganizationIdNumber,
    Title,
    Phone,
    Email,
    Locality,
};

struct Row {
    Field field = Field::None;
    QString label;          // marked " (*)" when the holder must fill the row
    bool required = false;  // the submission refuses the request while it is empty
};

using Rows = std::array<Row, kCount>;
using Texts = std::array<QString, kCount>;

// A label of a field the holder must fill: "%s (*)".
QString requiredLabel(const QString& label);

// The rows of a kind. The identifier rows are labelled after the chosen types.
Rows rows(ProfileKind kind, PersonalIdType personalIdType, OrganizationIdType organizationIdType,
          const TextSource& texts);

// The rows' texts for a subject, laid out for its kind; unused rows are empty.
Texts fill(const SubjectFields& fields);

// fields with its row fields taken from the texts of the rows its kind uses and the others
// emptied; the kind, identifier types, province and country stay as given.
SubjectFields read(const Texts& texts, SubjectFields fields);

}  // namespace RegistrationRows
