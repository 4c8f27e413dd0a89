/*
 * Shows an already extracted certificate description as a two-column tree and hands out its PEM
 * text by clipboard or file. The constructor fills the rows once from details_, the dialog's own
 * copy, and the two PEM slots use that same copy. Dialogs is held by reference and must outlive
 * the viewer. The target path comes from a chooser passed in by the caller, so an export can run
 * without the standard file dialog.
 */
#include "pages/CCertificateViewer.h"

#include "ui/Dialogs.h"
#include "ui/Style.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSaveFile>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

// The by-value arguments are moved into the members, so the body must read details_ and texts_;
// details and texts are already emptied or unspecified by then.
CCertificateViewer::CCertificateViewer(CertificateDetails details, Dialogs& dialogs,
                                       TextSource texts, SaveFileChooser chooseExportFile,
                                       QWidget* parent)
    : QDialog(parent),
      details_(std::move(details)),
      dialogs_(dialogs),
      texts_(std::move(texts)),
      chooseExportFile_(std::move(chooseExportFile)) {
    setWindowTitle(texts_(TextId::CertificateNode));
    setObjectName(QStringLiteral("certificateViewer"));

    auto* fields = new QTreeWidget(this);
    fields->setObjectName(QStringLiteral("fields"));
    fields->setColumnCount(2);
    fields->setHeaderLabels({tr("Field"), tr("Value")});
    fields->setRootIsDecorated(true);
    fields->setWordWrap(true);
    fields->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // Returns the new top-level item so that the extensions and the chain can hang their rows
    // below it. The tooltip gives the full value where the column is too narrow for it.
    const auto row = [fields](const QString& name, const QString& value) {
        auto* item = new QTreeWidgetItem(fields, {name, value});
        item->setToolTip(1, value);
        return item;
    };
    row(tr("Subject"), details_.subject);
    row(tr("Issuer"), details_.issuer);
    row(tr("Valid from"), details_.validFrom);
    row(tr("Valid to"), details_.validTo);
    row(tr("Serial number"), details_.serialNumber);
    row(tr("SHA-1 fingerprint"), details_.sha1);
    row(tr("SHA-256 fingerprint"), details_.sha256);
    row(tr("Key usage"), details_.keyUsage);
    QTreeWidgetItem* extensions = row(tr("Extensions"), QString());
    for (const auto& [name, value] : details_.extensions) {
        auto* item = new QTreeWidgetItem(extensions, {name, value});
        item->setToolTip(1, value);
    }
    QTreeWidgetItem* chain = row(tr("Certification path"), QString());
    // The chain's rows are siblings under one parent, and depth is shown by text alone: the first
    // subject has no indent, the second two spaces, the third four.
    QString indent;
    for (const QString& subject : details_.chain) {
        new QTreeWidgetItem(chain, {QString(), indent + subject});
        indent += QStringLiteral("  ");
    }
    extensions->setExpanded(true);
    chain->setExpanded(true);

    auto* copy = new QPushButton(tr("Copy as PEM"), this);
    copy->setObjectName(QStringLiteral("copyPem"));
    // Buttons in a QDialog are auto-default unless told otherwise, so without this Enter could
    // overwrite the clipboard or start an export.
    copy->setAutoDefault(false);
    auto* save = new QPushButton(tr("Export as PEM..."), this);
    save->setObjectName(QStringLiteral("exportPem"));
    save->setAutoDefault(false);
    auto* close = new QPushButton(tr("Close"), this);
    Style::setButtonRole(close, Style::ButtonRole::Secondary);
    connect(copy, &QPushButton::clicked, this, &CCertificateViewer::copyPem);
    connect(save, &QPushButton::clicked, this, &CCertificateViewer::exportPem);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copy);
    buttons->addWidget(save);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fields);
    layout->addLayout(buttons);
    resize(Style::dialogUnits(0, 0, 380, 260).size());
}

void CCertificateViewer::copyPem() {
    QApplication::clipboard()->setText(QString::fromLatin1(details_.pem));
}

void CCertificateViewer::exportPem() {
    // A missing chooser is treated like a cancelled one: the path is empty and the export ends
    // without a message.
    const QString path =
        chooseExportFile_ ? chooseExportFile_(this, QStringLiteral("certificate.pem")) : QString();
    if (path.isEmpty()) {
        return;
    }
    QSaveFile file(path);
    // A short write counts as a failure too. The commit comes last because it is what replaces the
    // target; until then an existing file keeps its content.
    if (!file.open(QIODevice::WriteOnly) || file.write(details_.pem) != details_.pem.size() ||
        !file.commit()) {
        file.cancelWriting();
        dialogs_.showMessage(tr("The certificate could not be written to %1.").arg(path),
                             texts_(TextId::Caption), MessageIcon::Error);
    }
}

// getSaveFileName returns an empty string on cancel, which is what exportPem takes as no file.
SaveFileChooser standardSaveFileChooser() {
    return [](QWidget* parent, const QString& suggestedName) {
        return QFileDialog::getSaveFileName(parent, QString(), suggestedName,
                                            QStringLiteral("PEM (*.pem *.crt)"));
    };
}
