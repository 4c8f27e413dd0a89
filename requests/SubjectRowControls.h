#pragma once

#include "requests/RegistrationRows.h"
#include "requests/SubjectName.h"
#include "settings/TextSource.h"

#include <QObject>
#include <QStringList>

#include <array>

class CRequestEdit;
class QComboBox;
class QGridLayout;
class QLabel;
class QRadioButton;
class QWidget;

// The part the registration form and the change-of-information form share: the province list,
// the identifier types and the nine subject rows, labelled for the kind of holder shown.
class SubjectRowControls : public QObject {
    Q_OBJECT
public:
    // Places the province on line firstLine of grid, the identifier types on the next line and
    // the rows below them (rows 1 to 5 on the left, 6 to 9 on the right).
    SubjectRowControls(QWidget* form, QGridLayout* grid, int firstLine, const TextSource& texts);

    // The line of grid below the rows.
    int nextLine() const { return nextLine_; }

    void setProvinces(const QStringList& provinces, int position);
    // Shows the rows of a kind, every row writable, with the identifier types chosen (only those
    // the kind carries stay checked and can be changed).
    void showKind(ProfileKind kind, PersonalIdType personalIdType,
                  OrganizationIdType organizationIdType);
    // The rows' texts for a subject of the kind shown.
    void fill(const SubjectFields& fields);

    void setRowsReadOnly(bool readOnly);
    // The identifier rows of the kind shown and their types can no longer be changed.
    void lockIdentifiers();
    // Neither the province nor the identifier types can be changed.
    void disableChoices();

    bool provinceChosen() const;
    // fields with the kind shown, the identifier types, the province and the rows' texts.
    SubjectFields read(SubjectFields fields) const;

private:
    struct Row {
        QLabel* label = nullptr;
        CRequestEdit* edit = nullptr;
    };

    PersonalIdType personalIdType() const;
    OrganizationIdType organizationIdType() const;
    void relabelRows();

    TextSource texts_;
    ProfileKind kind_ = ProfileKind::Enterprise;
    QComboBox* province_ = nullptr;
    QRadioButton* cmnd_ = nullptr;
    QRadioButton* hc_ = nullptr;
    QRadioButton* mst_ = nullptr;
    QRadioButton* mns_ = nullptr;
    std::array<Row, RegistrationRows::kCount> rows_;
    int nextLine_ = 0;
};
