#pragma once

#include "requests/RegistrationOpening.h"
#include "requests/RegistrationRows.h"
#include "requests/RequestSubmission.h"
#include "settings/TextSource.h"
#include "ui/Dialogs.h"

#include <QDialog>
#include <QStringList>

#include <array>
#include <optional>
#include <stop_token>

class CRequestEdit;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
struct WorkResult;

// The registration form: shows a registration the authority prepared, read-only, and sends it
// when the holder confirms. The submission runs on a worker thread; the form stays responsive,
// and a cancel while it runs stops it and ends the form once it has ended.
class CRegCert : public QDialog {
    Q_OBJECT
public:
    CRegCert(TextSource texts, Dialogs& dialogs, SubmitRequest submit, QWidget* parent = nullptr);
    ~CRegCert() override;

    // Fills the form. A pending registration shows the authority's values, every control
    // read-only or disabled; otherwise the holder fills the rows of the kind they choose.
    void showRegistration(const RegistrationOpening& opening, const QStringList& provinces);

    // The submission installed a certificate on the token.
    bool certificateInstalled() const { return certificateInstalled_; }

    void setVisible(bool visible) override;

public slots:
    void reject() override;

private:
    struct Row {
        QLabel* label = nullptr;
        CRequestEdit* edit = nullptr;
    };

    void layOut();
    ProfileKind kind() const;
    PersonalIdType personalIdType() const;
    OrganizationIdType organizationIdType() const;
    void applyKindLayout();
    void relabelRows();
    void confirm();
    RequestInput input() const;
    void startSubmission(const RequestInput& input);
    void submissionEnded(const SubmissionOutcome& outcome, const WorkResult& result);
    void tell(TextId text, MessageIcon icon) const;

    TextSource texts_;
    Dialogs& dialogs_;
    SubmitRequest submit_;

    RequestState state_;
    QString country_;
    std::optional<TokenWs::CertificationProfiles> authority_;
    bool certificateInstalled_ = false;
    bool submitting_ = false;
    bool cancelRequested_ = false;
    std::stop_source stop_;

    QComboBox* kind_ = nullptr;
    QComboBox* profile_ = nullptr;
    QComboBox* province_ = nullptr;
    QRadioButton* cmnd_ = nullptr;
    QRadioButton* hc_ = nullptr;
    QRadioButton* mst_ = nullptr;
    QRadioButton* mns_ = nullptr;
    std::array<Row, RegistrationRows::kCount> rows_;
    CRequestEdit* contactPhone_ = nullptr;
    CRequestEdit* contactEmail_ = nullptr;
    QCheckBox* backup_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
