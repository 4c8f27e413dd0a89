/*
 * Downloads the certification document of the chosen certificate and then saves it in a second,
 * detached piece of work. showCertificates only stores the frame and fills the panel; the service
 * is first asked when the holder presses Download. The document passes from the fetch to its
 * completion in a shared optional, and a filled one closes the form.
 */
#include "sync/CReqLicense.h"

#include "platform/Worker.h"
#include "sync/CertificatePanel.h"
#include "sync/CertificationDocument.h"
#include "sync/CustomerInformation.h"
#include "sync/ServiceFormLayout.h"
#include "ui/Dialogs.h"

#include <QPushButton>

#include <memory>
#include <utility>

CReqLicense::CReqLicense(TextSource texts, Dialogs& dialogs, QWidget* parent)
    : WorkingDialog(parent), texts_(std::move(texts)), dialogs_(dialogs) {
    setWindowTitle(texts_(TextId::DocumentItem));
    panel_ = new CertificatePanel(texts_, this);
    download_ = new QPushButton(texts_(TextId::DownloadButton), this);
    download_->setObjectName(QStringLiteral("downloadButton"));
    download_->setDefault(true);
    cancel_ = new QPushButton(texts_(TextId::CancelButton), this);
    ServiceFormLayout::layOut(*this, texts_(TextId::DocumentItem), panel_, nullptr, download_,
                              cancel_);
    connect(download_, &QPushButton::clicked, this, &CReqLicense::download);
    connect(cancel_, &QPushButton::clicked, this, &CReqLicense::reject);
}

void CReqLicense::showCertificates(QList<CertificateChoice> certificates,
                                   const ServiceCallFrame& frame) {
    frame_.emplace(frame);
    panel_->setCertificates(std::move(certificates));
}

void CReqLicense::download() {
    // Ignores a press while a download runs or before showCertificates has supplied a frame.
    if (working() || !frame_) {
        return;
    }
    const CertificateChoice* chosen = panel_->current();
    if (chosen == nullptr) {
        dialogs_.showMessage(texts_(TextId::NoCertificateOnToken), texts_(TextId::Caption),
                             MessageIcon::Error);
        return;
    }
    // Shared by the work and its completion; it stays empty unless the fetch stores a document.
    auto document = std::make_shared<std::optional<QByteArray>>();
    // The serial number is taken while the lambda is built, so the work never follows the pointer
    // into the panel's list.
    startWork(
        [frame = *frame_, &dialogs = dialogs_, texts = texts_,
         serial = CustomerInformation::serialOf(*chosen), document](std::stop_token stop) {
            *document = CertificationDocument::fetch(frame, dialogs, texts, serial, stop);
        },
        [this, document](const WorkResult&) {
            // Without a document the form stays open, and the holder can try again or pick another
            // certificate.
            if (!*document) {
                return;
            }
            accept();
            // The form is gone by the time the holder has chosen a file; the save needs only
            // the window's dialogs, which outlive every worker.
            Worker::runDetached(
                [&dialogs = dialogs_, texts = texts_, bytes = **document](std::stop_token stop) {
                    CertificationDocument::save(dialogs, texts, bytes, stop);
                    return WorkResult{};
                },
                nullptr, {});
        });
}

void CReqLicense::workStateChanged() {
    // The page is disabled while the download runs; Cancel stays, to give it up.
    panel_->setEnabled(!working());
    // Disabling Download together with the panel keeps the choice fixed and prevents a second
    // fetch during the first.
    download_->setEnabled(!working());
    cancel_->setEnabled(!cancelling());
}
