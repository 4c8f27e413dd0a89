#pragma once

#include "ui/Dialogs.h"

#include <QList>
#include <QMutex>

#include <functional>

// A Dialogs that records what the holder would have seen and answers as the test says.
// Safe to use from any thread.
class ScriptedDialogs : public Dialogs {
public:
    struct Message {
        QString text;
        QString caption;
        MessageIcon icon;
    };

    void showMessage(const QString& text, const QString& caption, MessageIcon icon) override;
    bool ask(const QString& text, const QString& caption, MessageIcon icon,
             QuestionButtons buttons) override;
    void showWait(const QString& text) override;
    void closeWait() override;
    FormResult runForm(const FormRequest& request) override;

    // Answers for ask, taken in order; true when none is left.
    void queueAnswer(bool answer);
    // Answers for runForm; cancelled when none is set.
    void setFormHandler(std::function<FormResult(const FormRequest&)> handler);

    QList<Message> messages() const;
    QList<FormRequest> forms() const;
    int waitShown() const;
    int waitClosed() const;
    bool waitOpen() const;

private:
    mutable QMutex mutex_;
    QList<Message> messages_;
    QList<bool> yesNo_;
    QList<FormRequest> forms_;
    std::function<FormResult(const FormRequest&)> formHandler_;
    int waitShown_ = 0;
    int waitClosed_ = 0;
};
