#pragma once

#include <QDialog>

class QLabel;

// The small window (dialog 2034) shown while the program waits for the authority's service. It
// has no buttons: the work it stands for closes it.
class CWaitDialog : public QDialog {
    Q_OBJECT
public:
    explicit CWaitDialog(QWidget* parent);

    void showText(const QString& text);

protected:
    void reject() override {}  // Escape does not take it away; the work it waits for does.

private:
    QLabel* text_;
};
