#pragma once

#include "settings/TextSource.h"

#include <QDialog>
#include <QString>

class Dialogs;
class QComboBox;
class QLineEdit;

// The request type of a registration: the holder gives the authentication code that came with a
// registration the authority prepared. OK keeps a code of 4 to 20 digits; anything else is
// refused with a message and the dialog stays open.
class CAuthInfo : public QDialog {
    Q_OBJECT
public:
    CAuthInfo(TextSource texts, Dialogs& dialogs, QWidget* parent = nullptr);

    // The code accepted when OK was last pressed.
    QString code() const { return code_; }

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TextSource texts_;
    Dialogs& dialogs_;
    QComboBox* method_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QString code_;
};
