#pragma once

#include "requests/RegistrationOpening.h"
#include "requests/RequestDialog.h"

#include <QStringList>

#include <optional>

class CRequestEdit;
class QCheckBox;
class QComboBox;
class SubjectRowControls;

// What sets the registration form and the re-issue form, laid out alike, apart.
struct RegistrationLook {
    TextId caption;
    TextId profileLabel;
    bool newKeyPairOption;  // shows whether the authority wants a new key pair
    bool profileRequired;   // confirming refuses the profile list's placeholder

    static RegistrationLook registration() {
        return {TextId::RegisterItem, TextId::ProfileLabel, false, true};
    }
    static RegistrationLook reIssue() {
        return {TextId::ReissueCaption, TextId::ReissueProfileLabel, true, false};
    }
};

// The registration form (and, with the re-issue look, the re-issue form): shows a request the
// authority prepared, read-only, and sends it when the holder confirms.
class CRegCert : public RequestDialog {
    Q_OBJECT
public:
    CRegCert(TextSource texts, Dialogs& dialogs, SubmitRequest submit, QWidget* parent = nullptr,
             const RegistrationLook& look = RegistrationLook::registration());

    // Fills the form. A pending registration shows the authority's values, every control
    // read-only or disabled; otherwise the holder fills the rows of the kind they choose.
    void showRegistration(const RegistrationOpening& opening, const QStringList& provinces);

private:
    void layOutBody();
    ProfileKind kind() const;
    void applyKindLayout();
    void confirm() override;
    RequestInput input() const;

    RegistrationLook look_;
    QString country_;
    std::optional<TokenWs::CertificationProfiles> authority_;

    QComboBox* kind_ = nullptr;
    QComboBox* profile_ = nullptr;
    SubjectRowControls* subject_ = nullptr;
    CRequestEdit* contactPhone_ = nullptr;
    CRequestEdit* contactEmail_ = nullptr;
    QCheckBox* newKeyPair_ = nullptr;
    QCheckBox* backup_ = nullptr;
};
