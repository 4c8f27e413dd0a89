#pragma once

#include "app/NavigationTree.h"

#include <QIcon>
#include <QList>
#include <QTreeWidget>

class FittedRowDelegate;

// The navigation tree. Its rows share one height, chosen so that every item it holds fits the
// control without a scroll bar: one and a half lines of its font where there is room, less
// (down to a line) when the content is long. A click on the item that is already selected is
// reported on its own: it changes no selection, so the selection signals do not tell of it.
class CDirTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CDirTreeCtrl(QWidget* parent = nullptr);

    // Replaces the items with the content, every root expanded, roots with their state picture
    // and bold when marked so; returns the token item (the last root).
    QTreeWidgetItem* setContent(const NavigationContent& content);

    // The height every row gets for the items held now.
    int rowHeight() const;
    // Whether the item's caption has room for all of it; a longer one is cut short.
    bool captionFits(QTreeWidgetItem* item) const;

signals:
    void selectedItemClicked(const QString& caption);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    FittedRowDelegate* delegate_;
    QList<QIcon> stateImages_;  // drawn once, in image-list order
};
