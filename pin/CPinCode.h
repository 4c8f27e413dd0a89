#pragma once

#include "settings/TextSource.h"

#include <QString>
#include <QWidget>

#include <functional>

class Dialogs;
class QLineEdit;
class QPushButton;

// The change-PIN page: old PIN, new PIN and its confirmation, changed on the token with a context
// of its own for each attempt. The Enter key in any edit changes the PIN; Escape does nothing.
class CPinCode : public QWidget {
    Q_OBJECT
public:
    CPinCode(Dialogs& dialogs, TextSource texts, QWidget* parent = nullptr);

    // Whether the PIN was changed since the last call; the certificates page then logs in again.
    bool takePinChanged();

public slots:
    void changePin();
    void clearEdits();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Dialogs& dialogs_;
    TextSource texts_;
    QLineEdit* oldPin_ = nullptr;
    QLineEdit* newPin_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
    bool pinChanged_ = false;
};
