#pragma once

#include "platform/Secret.h"
#include "settings/TextSource.h"

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;

// The PIN prompt: a small modal dialog that only collects the user PIN. OK (or Enter) keeps what
// was typed, Cancel (or Escape) ends without it; the caller logs in and judges the PIN.
class CPassword : public QDialog {
    Q_OBJECT
public:
    explicit CPassword(TextSource texts, QWidget* parent = nullptr);

    // The PIN typed when OK was last pressed, given out once: the dialog forgets it, so it lives
    // no longer than the caller needs it.
    Secret takePin();
    // The line about the PIN's tries left under the PIN; hidden when empty.
    void setTriesText(const QString& text);

public slots:
    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* edit_ = nullptr;
    QLabel* tries_ = nullptr;
    Secret pin_;
};
