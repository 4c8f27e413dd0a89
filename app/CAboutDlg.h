#pragma once

#include <QDialog>

class QLabel;

// The About box (dialog 100) of the window's system menu: the program's name and version.
// Built anew for each opening.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // caption: the box's caption (text 91).
    CAboutDlg(const QString& caption, QWidget* parent = nullptr);

    QString nameText() const;

private:
    QLabel* name_;
};
