/*
 * Shows the navigation items in rows of one height, worked out from the number of items, their
 * fonts and the space in the control. The delegate hands that height to the view in every size
 * hint and shrinks the state pictures to match. The caption check asks the same delegate for its
 * drawing option, so it measures the font and picture size that are painted.
 */
#include "app/CDirTreeCtrl.h"

#include "ui/Style.h"

#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kStateImageSize = 25;

}  // namespace

// Gives every row the tree's fitted height, whatever size an item asks for, and a state picture
// no taller than the row.
class FittedRowDelegate : public QStyledItemDelegate {
public:
    explicit FittedRowDelegate(CDirTreeCtrl* tree) : QStyledItemDelegate(tree), tree_(tree) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QStyleOptionViewItem drawn = drawnOption(option, index);
        // The style works out the width from the item's contents; only the height is replaced.
        const QSize natural =
            tree_->style()->sizeFromContents(QStyle::CT_ItemViewItem, &drawn, QSize(), tree_);
        return QSize(natural.width(), tree_->rowHeight());
    }

    // The option the item is drawn with.
    QStyleOptionViewItem drawnOption(QStyleOptionViewItem option, const QModelIndex& index) const {
        initStyleOption(&option, index);
        return option;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Two pixels of the row stay free: in a row 20 high, a picture 25 high is drawn 18 by 18.
        const int picture = std::min(option->decorationSize.height(), tree_->rowHeight() - 2);
        option->decorationSize = QSize(picture, picture);
    }

private:
    CDirTreeCtrl* tree_;
};

CDirTreeCtrl::CDirTreeCtrl(QWidget* parent)
    : QTreeWidget(parent), delegate_(new FittedRowDelegate(this)) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    // The view may measure one row and use its height for the rest, which holds because the
    // delegate gives every row the same height.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFocusPolicy(Qt::StrongFocus);
    setTextElideMode(Qt::ElideRight);
    setIconSize(QSize(kStateImageSize, kStateImageSize));
    setItemDelegate(delegate_);
    for (const QString& picture : NavigationTree::stateImagePictures()) {
        stateImages_ << QIcon(Style::picture(picture, QSize(kStateImageSize, kStateImageSize)));
    }
}

QTreeWidgetItem* CDirTreeCtrl::setContent(const NavigationContent& content) {
    // This deletes the old items, so item pointers kept from an earlier call are invalid from here
    // on.
    clear();
    QTreeWidgetItem* last = nullptr;
    for (const NavigationItem& root : content.roots) {
        auto* item = new QTreeWidgetItem(this, QStringList(root.caption));
        // Zero stands for no picture. An index beyond the list yields an empty icon.
        if (root.stateImage > 0) {
            item->setIcon(0, stateImages_.value(root.stateImage));
        }
        QFont font = this->font();
        font.setBold(root.bold);
        item->setFont(0, font);
        for (const NavigationItem& child : root.children) {
            new QTreeWidgetItem(item, QStringList(child.caption));
        }
        item->setExpanded(true);
        last = item;
    }
    return last;
}

int CDirTreeCtrl::rowHeight() const {
    int rows = 0;
    int lineHeight = fontMetrics().height();
    for (QTreeWidgetItemIterator it(const_cast<CDirTreeCtrl*>(this)); *it; ++it) {
        ++rows;
        lineHeight = std::max(lineHeight, QFontMetrics((*it)->font(0)).height());
    }
    const int comfortable = int(std::lround(1.5 * lineHeight));
    // Every row counts, collapsed or not, so that the height stays when a root is collapsed.
    const int room = rows > 0 ? maximumViewportSize().height() / rows : comfortable;
    // With a line of 16 the comfortable height is 24. Ten rows in a viewport 200 high leave 20
    // each, and 20 is used; twenty rows leave 10, and the floor of 18 applies, so the content then
    // needs scrolling.
    return std::max(std::min(comfortable, room), lineHeight + 2);
}

bool CDirTreeCtrl::captionFits(QTreeWidgetItem* item) const {
    const QModelIndex index = indexFromItem(item);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option = delegate_->drawnOption(option, index);
    const QRect room = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    return QFontMetrics(option.font).horizontalAdvance(option.text) <= room.width();
}

void CDirTreeCtrl::mousePressEvent(QMouseEvent* event) {
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    // Decided before the base class handles the press, because afterwards the clicked item would
    // be the current one in any case.
    const bool onSelected =
        event->button() == Qt::LeftButton && item != nullptr && item == currentItem();
    // The caption is copied first: handlers run by the base class may replace the tree's content
    // and delete the item.
    const QString caption = onSelected ? item->text(0) : QString();
    QTreeWidget::mousePressEvent(event);
    if (onSelected) {
        emit selectedItemClicked(caption);
    }
}
