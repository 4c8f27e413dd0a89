#pragma once

#include <QLineEdit>

// An edit of a request form. The characters '=', '\', '+' and '"' never get in, typed, pasted or
// dropped: they would break the subject's text that the form's values are written into. The
// window's style sheet shows it yellow while it has the focus, grey while it is read-only.
class CRequestEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CRequestEdit(QWidget* parent = nullptr);

private:
    static bool refused(QChar c);
    void dropRefused();
};
