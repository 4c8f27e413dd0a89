/*
 * Builds a scrolling form of read-only rows with a history table below it, and keeps it filled
 * only while the page is shown. showEvent runs fill, which reads the history and then the token;
 * hideEvent runs setLabels, which rewrites the captions and empties the values, so nothing read
 * from one token is left over for the next visit. The index in rows_ ties together the label list
 * in the constructor, the grid rows and the list of texts in fill, so a new row has to be added at
 * the same place in each.
 */
#include "pages/CTokenInfo.h"

#include "pages/AuthorityHistory.h"
#include "pages/TokenInfoValues.h"
#include "token/PinTries.h"
#include "ui/Style.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

CTokenInfo::CTokenInfo(TextSource texts, QWidget* parent)
    : QWidget(parent), texts_(std::move(texts)) {
    title_ = Style::textLabel(QString(), this);
    title_->setObjectName(QStringLiteral("pageTitle"));
    title_->setFont(Style::titleFont());

    QFont rowFont = font();
    rowFont.setPointSize(10);
    rowFont.setBold(false);

    // The values and the history below them take more height than the window gives the page:
    // the page scrolls, and the values stay where they always were at its top.
    auto* content = new QWidget;
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The scroll area takes ownership of content, which was created without a parent.
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* layout = new QGridLayout(content);
    layout->setContentsMargins(Style::dluToPixelsX(7), Style::dluToPixelsY(7),
                               Style::dluToPixelsX(7), Style::dluToPixelsY(7));
    layout->setHorizontalSpacing(Style::dluToPixelsX(6));
    layout->addWidget(title_, 0, 0, 1, 2);
    layout->setRowMinimumHeight(1, Style::dluToPixelsY(4));

    constexpr TextId kLabels[] = {
        TextId::TokenLabelLabel,      TextId::SerialNumberLabel,    TextId::TotalMemoryLabel,
        TextId::FreeMemoryLabel,      TextId::MaxPinLengthLabel,    TextId::MinPinLengthLabel,
        TextId::HardwareVersionLabel, TextId::FirmwareVersionLabel, TextId::PinLabel};
    // Grid row 0 holds the title and row 1 is a spacer, so entry i lands in row i + 2: the nine
    // entries fill rows 2 to 10, and the history takes rows 11 and 12.
    for (int i = 0; i < int(rows_.size()); ++i) {
        Row& row = rows_[i];
        row.label = kLabels[i];
        row.caption = Style::textLabel(QString(), this);
        row.caption->setFont(rowFont);
        row.value = new QLineEdit(this);
        row.value->setReadOnly(true);
        row.value->setFont(rowFont);
        // A click still gives the field the focus, so its text can be selected and copied although
        // it cannot be edited.
        row.value->setFocusPolicy(Qt::ClickFocus);
        row.caption->setBuddy(row.value);
        layout->addWidget(row.caption, i + 2, 0);
        layout->addWidget(row.value, i + 2, 1);
    }
    layout->setColumnStretch(1, 1);

    const int historyRow = int(rows_.size()) + 2;
    auto* historyTitle = Style::textLabel(tr("What the authority did"), this);
    historyTitle->setFont(rowFont);
    history_ = new QTreeWidget(this);
    history_->setObjectName(QStringLiteral("authorityHistory"));
    history_->setFont(rowFont);
    history_->setRootIsDecorated(false);
    history_->setSelectionMode(QAbstractItemView::NoSelection);
    history_->setFocusPolicy(Qt::ClickFocus);
    history_->setHeaderLabels({tr("Time"), tr("Command"), tr("Result")});
    // Room for nine text lines, the header included, so the resizable content cannot squeeze the
    // table away; the page scrolls instead.
    history_->setMinimumHeight(history_->fontMetrics().height() * 9);
    historyTitle->setBuddy(history_);
    layout->addWidget(historyTitle, historyRow, 0, 1, 2);
    layout->addWidget(history_, historyRow + 1, 0, 1, 2);
    layout->setRowStretch(historyRow + 1, 1);
    // Needs the title and all rows to exist, and must come before the title's text is read for the
    // accessible name.
    setLabels();
    // The scroll area is the page's one keyboard stop (the rows take the focus only when clicked):
    // a screen reader names it after the page.
    scroll->setAccessibleName(title_->text());
}

// Searches by label, not by index. A label without a row gives an empty string, just as a row
// without a value does.
QString CTokenInfo::value(TextId label) const {
    for (const Row& row : rows_) {
        if (row.label == label) {
            return row.value->text();
        }
    }
    return QString();
}

void CTokenInfo::setLabels() {
    title_->setText(texts_(TextId::TokenInfoItem));
    for (Row& row : rows_) {
        row.caption->setText(texts_(row.label));
        row.value->clear();
    }
}

void CTokenInfo::fillHistory() {
    // The page can be shown many times; without this the records would be appended again at each
    // visit.
    history_->clear();
    // Constructing an item with the tree as its parent appends it as a row owned by the tree, so
    // the rows keep the order in which read() returns the records.
    for (const AuthorityRecord& record : AuthorityHistory::read()) {
        // Written as the program writes the ends of validity.
        new QTreeWidgetItem(
            history_, {record.time.toLocalTime().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")),
                       AuthorityHistory::commandText(record.command),
                       AuthorityHistory::outcomeText(record.outcome)});
    }
    // Widths depend on the contents, so the columns are sized only after all rows are in.
    for (int column = 0; column < history_->columnCount(); ++column) {
        history_->resizeColumnToContents(column);
    }
}

void CTokenInfo::fill() {
    // The history is local and does not depend on the token, so it is filled before the early
    // return below.
    fillHistory();
    const std::optional<TokenInfoValues> values = readTokenInfoValues(context_);
    if (!values) {
        return;
    }
    const QString tries = pinTriesText(readUserPinTries(context_), texts_);
    // Same order as kLabels in the constructor: index 0 is the token label, index 8 the tries. The
    // pointers refer to locals of this method and are used only within it.
    const QString* texts[] = {
        &values->label,           &values->serialNumber,    &values->totalMemory,
        &values->freeMemory,      &values->maxPinLength,    &values->minPinLength,
        &values->hardwareVersion, &values->firmwareVersion, &tries};
    for (int i = 0; i < int(rows_.size()); ++i) {
        rows_[i].value->setText(*texts[i]);
        // setText leaves the cursor at the end, which would show the tail of a value wider than
        // its field.
        rows_[i].value->setCursorPosition(0);
    }
}

void CTokenInfo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fill();
}

void CTokenInfo::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    setLabels();
}
