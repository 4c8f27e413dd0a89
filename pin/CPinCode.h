#pragma once

#include "settings/TextSource.h"

#include <QString>
#include <QWidget>

#include <functional>

class Dialogs;
class QLabel;
class QLineEdit;
class QPushButton;

// The change-PIN page: old PIN, new PIN and its confirmation, changed on the token with a context
// of its own for each attempt. The Enter key in any edit changes the PIN; Escape does nothing.
// PINs typed here never outlive the page's visit: leaving the page (which the window also does
// when the token is removed) empties the edits, and each visit starts in the old-PIN edit. The
// user PIN's tries left show under the edits from the visit's start, read again after each try.
class CPinCode : public QWidget {
    Q_OBJECT
public:
    CPinCode(Dialogs& dialogs, TextSource texts, QWidget* parent = nullptr);

    // Whether the PIN was changed since the last call; the certificates page then logs in again.
    bool takePinChanged();

public slots:
    void changePin();
    // Empties the three edits; the window calls it when the token goes.
    void clearEdits();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Reads the user PIN's tries left from the token into the line under the edits.
    void showTries();

    Dialogs& dialogs_;
    TextSource texts_;
    QLineEdit* oldPin_ = nullptr;
    QLineEdit* newPin_ = nullptr;
    QLineEdit* confirmation_ = nullptr;
    QLabel* tries_ = nullptr;
    bool pinChanged_ = false;
};
