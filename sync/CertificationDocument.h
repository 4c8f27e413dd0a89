#pragma once

#include "platform/WholeFile.h"
#include "settings/TextSource.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stop_token>

class Dialogs;
class ServiceCallFrame;

// The certification document the authority keeps for each certificate it issued: a PDF file,
// fetched from the service and saved where the holder chooses.
namespace CertificationDocument {

// The one entry of the save-file dialog.
inline const QString kFileFilter = QStringLiteral("PDF Files (*.pdf)");

// The name with ".pdf" appended unless it already ends in exactly that extension; a name whose
// only "." is its first character has none.
QString withPdfExtension(const QString& name);

// getDigitalCertification for the certificate (its serial number): the document's bytes (none
// in the answer is an empty document). Nothing when the service could not be reached (text 274,
// warning icon, unless stopped), refused (its message) or gave no result.
std::optional<QByteArray> fetch(const ServiceCallFrame& frame, Dialogs& dialogs,
                                const TextSource& texts, const QString& serial,
                                const std::stop_token& stop);

// Asks the holder for a file name and writes the document there whole (see WholeFile); text 275
// when it is saved, and what kept it from being saved otherwise. A cancelled dialog writes
// nothing and says nothing.
void save(Dialogs& dialogs, const TextSource& texts, const QByteArray& document,
          const std::stop_token& stop, const WholeFile::WriteSome& writeSome = {});

}  // namespace CertificationDocument
