/*
 * Gets a certificate's PDF from the service and writes it to a file the holder picks. fetch and
 * save are separate steps joined only by the byte array that passes between them, and neither
 * keeps any state. A stop request makes fetch skip its own warning and makes save write nothing
 * once the file dialog has closed.
 */
#include "sync/CertificationDocument.h"

#include "service/CallFrame.h"
#include "ui/Dialogs.h"

namespace CertificationDocument {

QString withPdfExtension(const QString& name) {
    // The result is -1 for a name without a dot and 0 for ".pdf", and both fail the test below:
    // "report" becomes "report.pdf" and ".pdf" becomes ".pdf.pdf".
    const qsizetype dot = name.lastIndexOf(u'.');
    // The comparison is exact: "report.PDF" becomes "report.PDF.pdf".
    if (dot > 0 && name.mid(dot + 1) == QStringLiteral("pdf")) {
        return name;
    }
    return name + QStringLiteral(".pdf");
}

std::optional<QByteArray> fetch(const ServiceCallFrame& frame, Dialogs& dialogs,
                                const TextSource& texts, const QString& serial,
                                const std::stop_token& stop) {
    TokenWs::TokenWSRequest request = frame.newRequest();
    TokenWs::CertificateRequest certificate;
    certificate.serialNumber = serial;
    request.certificateRequests.append(certificate);
    // The frame's own transport message is switched off because a text specific to this document
    // is shown below instead.
    const CallOutcome outcome = frame.call(ServiceOperation::GetDigitalCertification, request,
                                           {.reportTransportFailure = false, .stop = stop});
    if (outcome.verdict == CallVerdict::TransportFailure && !stop.stop_requested()) {
        dialogs.showMessage(texts(TextId::DocumentServiceUnreachable), texts(TextId::Caption),
                            MessageIcon::Warning);
    }
    if (!outcome.done()) {
        return std::nullopt;
    }
    // An empty array is a value here, so a caller that needs real content must test for emptiness
    // as well as for nothing.
    return outcome.response->digitalCertification.value_or(QByteArray());
}

void save(Dialogs& dialogs, const TextSource& texts, const QByteArray& document,
          const std::stop_token& stop, const WholeFile::WriteSome& writeSome) {
    const QString chosen = dialogs.askSaveFileName(texts(TextId::DocumentItem), kFileFilter);
    if (chosen.isEmpty() || stop.stop_requested()) {
        return;
    }
    // The messages below name this path, which can be longer than the name the holder chose.
    const QString path = withPdfExtension(chosen);
    const auto tell = [&](TextId text, MessageIcon icon) {
        dialogs.showMessage(fillTexts(texts(text), {path}), texts(TextId::Caption), icon);
    };
    switch (WholeFile::write(path, document, stop, writeSome)) {
        case WholeFile::WriteResult::Written:
            tell(TextId::DocumentSaved, MessageIcon::Information);
            return;
        case WholeFile::WriteResult::Stopped:
            return;
        case WholeFile::WriteResult::NoPermission:
            tell(TextId::DocumentNotSavedNoPermission, MessageIcon::Error);
            return;
        case WholeFile::WriteResult::NoSpace:
            tell(TextId::DocumentNotSavedDiskFull, MessageIcon::Error);
            return;
        case WholeFile::WriteResult::Failed:
            tell(TextId::DocumentNotSaved, MessageIcon::Error);
            return;
    }
}

}  // namespace CertificationDocument
