#pragma once

#include "pin/UnlockRequest.h"
#include "settings/TextSource.h"

#include <QDialog>

#include <stop_token>

class QLineEdit;
class QPushButton;

// The request-unlock form: the holder's telephone number and e-mail address, sent to the
// authority on a worker thread (Send or Enter). The form is disabled while the request runs, so
// no second one starts; an accepted request closes it with OK. Cancel (the button, Escape, or the
// token's removal hiding the form) closes it at once and stops a request still running, which
// then ends without a word.
class CReqUnlock : public QDialog {
    Q_OBJECT
public:
    CReqUnlock(TextSource texts, SendUnlockRequest send, QWidget* parent = nullptr);
    ~CReqUnlock() override;

public slots:
    void send();
    void reject() override;

private:
    void setBusy(bool busy);

    TextSource texts_;
    SendUnlockRequest send_;
    std::stop_source stop_;
    QLineEdit* phone_ = nullptr;
    QLineEdit* email_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};
