#include "app/CDirTreeCtrl.h"

#include <QMouseEvent>

CDirTreeCtrl::CDirTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFocusPolicy(Qt::StrongFocus);
}

void CDirTreeCtrl::mousePressEvent(QMouseEvent* event) {
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    const bool onSelected =
        event->button() == Qt::LeftButton && item != nullptr && item == currentItem();
    const QString caption = onSelected ? item->text(0) : QString();
    QTreeWidget::mousePressEvent(event);
    if (onSelected) {
        emit selectedItemClicked(caption);
    }
}
