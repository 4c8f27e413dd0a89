#pragma once

#include "pin/ResetPin.h"
#include "settings/TextSource.h"

#include <QWidget>

class Dialogs;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The reset-PIN page: the token's serial number and, on request, a random number for the holder
// to give the authority; then the unlock code the authority answers, which resets the locked user
// PIN to the deployment's default. Each action reaches the token with a context of its own. Enter
// and Escape do nothing here. The unlock code, which carries the SO PIN, is emptied after a reset
// and whenever the holder leaves the page.
class CResetPin : public QWidget {
    Q_OBJECT
public:
    CResetPin(Dialogs& dialogs, TextSource texts, ResetPinKeys keys, QWidget* parent = nullptr);

public slots:
    void makeRandomNumber();
    void unlock();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Dialogs& dialogs_;
    TextSource texts_;
    ResetPinKeys keys_;
    QLineEdit* serial_ = nullptr;
    QLineEdit* randomNumber_ = nullptr;
    QPlainTextEdit* code_ = nullptr;
    QPushButton* unlock_ = nullptr;
};
