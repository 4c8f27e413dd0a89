#pragma once

#include <QTreeWidget>

// The navigation tree. A click on the item that is already selected is reported on its own: it
// changes no selection, so the selection signals do not tell of it.
class CDirTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CDirTreeCtrl(QWidget* parent = nullptr);

signals:
    void selectedItemClicked(const QString& caption);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
