#pragma once

#include "ui/Dialogs.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>

class CWaitDialog;

// Dialogs for the holder, shown over the owner window. Calls from other threads are carried to
// the owner's thread in order, and the caller waits there until the holder has answered.
class QtDialogs : public QObject, public Dialogs {
    Q_OBJECT
public:
    using FormRunner = std::function<FormResult(const FormRequest&)>;

    // Lives on the owner's thread.
    explicit QtDialogs(QWidget* owner);

    // The owner runs the forms it holds; without a runner every form ends cancelled.
    void setFormRunner(FormRunner runner);
    // What the wait dialog says when the caller gives no text.
    void setDefaultWaitText(const QString& text);
    // Once the owner is closing nothing more is shown: messages return at once, questions are
    // answered No and forms end cancelled, so a thread that still asks cannot hold the close up.
    void setClosing();

    void showMessage(const QString& text, const QString& caption, MessageIcon icon) override;
    bool showMessageWithAction(const QString& text, const QString& caption, MessageIcon icon,
                               const QString& action) override;
    bool ask(const QString& text, const QString& caption, MessageIcon icon,
             QuestionButtons buttons) override;
    void showWait(const QString& text) override;
    void closeWait() override;
    FormResult runForm(const FormRequest& request) override;
    QString askSaveFileName(const QString& caption, const QString& filter) override;

private:
    // The holder's standard button; the extra button's text, when there is one, answers
    // kActionChosen.
    int showBox(const QString& text, const QString& caption, MessageIcon icon,
                QMessageBox::StandardButtons buttons, const QString& action = {});

    QPointer<QWidget> owner_;
    CWaitDialog* wait_ = nullptr;
    FormRunner runner_;
    QString defaultWaitText_;
    std::atomic<bool> closing_{false};
};
