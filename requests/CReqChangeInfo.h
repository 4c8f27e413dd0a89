#pragma once

#include "requests/CertificateChoice.h"
#include "requests/RequestDialog.h"
#include "service/CertificationCatalogue.h"

#include <QList>
#include <QStringList>

class QCheckBox;
class QComboBox;
class SubjectRowControls;

// The change-of-information form: the holder chooses a certificate of the token, edits its
// subject in the registration form's rows and asks for a certificate with the new subject. A new
// request asks the authority (requestCertificate); a pending one, approved with the authority's
// subject, makes the PKCS#10 request.
class CReqChangeInfo : public RequestDialog {
    Q_OBJECT
public:
    CReqChangeInfo(TextSource texts, Dialogs& dialogs, SubmitRequest submit,
                   QWidget* parent = nullptr);

    // Fills the form with the token's certificates, selecting the one a pending request
    // replaces (oldSerialNumber), else the first.
    void showReplacement(const RequestState& state, const CatalogueCopy& catalogue,
                         const QString& oldSerialNumber, QList<CertificateChoice> certificates);

private:
    void layOutBody();
    void showCertificate();
    void confirm() override;

    QStringList provinces_;
    QString caName_;
    QList<CertificateChoice> certificates_;

    QComboBox* certificate_ = nullptr;
    SubjectRowControls* subject_ = nullptr;
    QCheckBox* newKeyPair_ = nullptr;
    QCheckBox* backup_ = nullptr;
};
