/*
 * Builds the About box and, when the caller supplies dialogs and a report function, runs the
 * diagnostics report from it. A click starts a worker that fills a byte array shared with the
 * finishing callback; the callback then asks for a path and writes the file. The window's thread
 * does the asking and saving, while the report itself is made on the worker.
 */
#include "app/CAboutDlg.h"

#include "app/VersionText.h"
#include "platform/Worker.h"
#include "report/ReportFile.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace {

QFont labelFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(14);
    font.setWeight(QFont::Normal);
    return font;
}

}  // namespace

CAboutDlg::CAboutDlg(const QString& caption, QWidget* parent, ReportSaving saving)
    : QDialog(parent),
      name_(new QLabel(QStringLiteral("Norvane Token Manager"), this)),
      saving_(std::move(saving)) {
    name_->setObjectName(QStringLiteral("nameLabel"));
    setWindowTitle(caption);
    setWindowIcon(QIcon(Style::picture(QStringLiteral("icon-128"), QSize(64, 64))));

    auto* icon = new QLabel(this);
    icon->setPixmap(Style::picture(QStringLiteral("icon-128"), QSize(48, 48)));

    auto* notice = new QLabel(
        QStringLiteral("Looks after your Norvane token and the certificates it holds."), this);
    for (QLabel* label : {name_, notice}) {
        label->setFont(labelFont());
        label->setTextFormat(Qt::PlainText);
    }
    name_->setText(name_->text() + QStringLiteral(" Version %1").arg(VersionText::program()));
    // The name and version stay on one line, and the box is as wide as that line needs in the
    // font at hand; the notice wraps within that width.
    notice->setWordWrap(true);
    // Ignored keeps the notice's own preferred width out of the layout, so a long notice cannot
    // widen the box. The column's minimum width, set below, decides where it wraps.
    notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    ok->setMinimumWidth(Style::dluToPixelsX(50));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(Style::dluToPixelsX(10), Style::dluToPixelsY(8),
                               Style::dluToPixelsX(8), Style::dluToPixelsY(6));
    layout->setHorizontalSpacing(Style::dluToPixelsX(8));
    layout->setVerticalSpacing(Style::dluToPixelsY(4));
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(name_, 0, 1);
    layout->addWidget(notice, 1, 1);
    // Both parts are needed, since saveReport uses the dialogs without checking them and the
    // worker calls the function. Otherwise reportButton_ stays null and OK stands alone.
    if (saving_.dialogs != nullptr && saving_.makeReport) {
        reportButton_ = new QPushButton(tr("Save diagnostics report…"), this);
        reportButton_->setObjectName(QStringLiteral("reportButton"));
        connect(reportButton_, &QPushButton::clicked, this, &CAboutDlg::makeReport);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(reportButton_);
        buttons->addWidget(ok);
        layout->addLayout(buttons, 2, 1);
    } else {
        layout->addWidget(ok, 2, 1, Qt::AlignRight);
    }
    // The column is 194 dialog units wide, or as wide as the name line when that needs more.
    layout->setColumnMinimumWidth(1, std::max(Style::dluToPixelsX(194), name_->sizeHint().width()));
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Defined here because Worker is incomplete in the header, where worker_ is declared.
CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::makeReport() {
    // The connection tests take seconds: the box stays responsive, and one report runs at a time.
    reportButton_->setEnabled(false);
    // The job and the callback each hold a reference, so the bytes live until the last of them is
    // gone.
    auto report = std::make_shared<QByteArray>();
    // The job takes its own copy of the function and does not touch the box. The assignment
    // replaces the worker of an earlier report, which has delivered its result by then, as the
    // button was disabled until it did.
    worker_ = std::make_unique<Worker>([report, make = saving_.makeReport](std::stop_token stop) {
        *report = make(stop);
        return stop.stop_requested() ? WorkResult::cancelled() : WorkResult{};
    });
    worker_->start(this, [this, report](const WorkResult& result) {
        // A cancelled run is not ok, so it asks for no file name, yet the button is enabled again.
        // After a good run the button comes back only when the saving is over.
        if (result.ok()) {
            saveReport(*report);
        }
        reportButton_->setEnabled(true);
    });
}

void CAboutDlg::saveReport(const QByteArray& report) {
    const QString path =
        saving_.dialogs->askSaveFileName(tr("Save diagnostics report"), tr("Text files (*.txt)"));
    // An empty path drops the report without a message.
    if (path.isEmpty()) {
        return;
    }
    if (ReportFile::save(path, report) != ReportFile::SaveResult::Saved) {
        saving_.dialogs->showMessage(
            tr("The diagnostics report could not be saved to %1.").arg(path), windowTitle(),
            MessageIcon::Error);
    }
}

QString CAboutDlg::nameText() const {
    return name_->text();
}
