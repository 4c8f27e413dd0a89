#pragma once

#include "pages/CertificateDetails.h"
#include "settings/TextSource.h"

#include <QDialog>
#include <QString>

#include <functional>

class Dialogs;

// Asks where to write a file; empty when the holder cancels.
using SaveFileChooser = std::function<QString(QWidget* parent, const QString& suggestedName)>;

// The certificate viewer: the certificate's names, validity, serial number, fingerprints, key
// usage, extensions and the chain of authorities that issued it, with the certificate to copy or
// to export as PEM. Its own words are the platform's (Qt's translation), as a system viewer's
// would be.
class CCertificateViewer : public QDialog {
    Q_OBJECT
public:
    CCertificateViewer(CertificateDetails details, Dialogs& dialogs, TextSource texts,
                       SaveFileChooser chooseExportFile, QWidget* parent = nullptr);

    const CertificateDetails& details() const { return details_; }

public slots:
    void copyPem();
    // Writes the PEM whole: into a temporary file beside the target, then renamed into place.
    void exportPem();

private:
    CertificateDetails details_;
    Dialogs& dialogs_;
    TextSource texts_;
    SaveFileChooser chooseExportFile_;
};

// The standard save dialog.
SaveFileChooser standardSaveFileChooser();
