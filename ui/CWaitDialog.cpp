/*
 * Shows a fixed-size progress window that blocks its parent window while the caller carries on
 * working.
 */
#include "ui/CWaitDialog.h"

#include "ui/Style.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

// The window hints leave a title bar without a close button.
CWaitDialog::CWaitDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      text_(Style::textLabel(QString(), this)) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(Style::dialogUnits(0, 0, 186, 44).size());
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    auto* progress = new QProgressBar(this);
    progress->setRange(0, 0);  // runs without an end: the wait has no known length
    progress->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(progress);
}

// Returns at once, as show() does not wait; a further call replaces the text and brings the window
// forward.
void CWaitDialog::showText(const QString& text) {
    text_->setText(text);
    setWindowTitle(text);
    show();
    raise();
}
