#pragma once

#include "ui/Dialogs.h"

#include <QList>
#include <QMutex>
#include <QStringList>

#include <functional>

// A Dialogs that records what the holder would have seen and answers as the test says.
// Safe to use from any thread.
class ScriptedDialogs : public Dialogs {
public:
    struct Message {
        QString text;
        QString caption;
        MessageIcon icon;
        QString action = {};  // the extra button of showMessageWithAction
    };

    void showMessage(const QString& text, const QString& caption, MessageIcon icon) override;
    bool showMessageWithAction(const QString& text, const QString& caption, MessageIcon icon,
                               const QString& action) override;
    bool ask(const QString& text, const QString& caption, MessageIcon icon,
             QuestionButtons buttons) override;
    void showWait(const QString& text) override;
    void closeWait() override;
    FormResult runForm(const FormRequest& request) override;
    QString askSaveFileName(const QString& caption, const QString& filter) override;

    // Answers for ask, taken in order; true when none is left.
    void queueAnswer(bool answer);
    // Answers for showMessageWithAction (true: the extra button), in order; OK when none is left.
    void queueActionAnswer(bool chosen);
    // Answers for runForm; cancelled when none is set.
    void setFormHandler(std::function<FormResult(const FormRequest&)> handler);
    // Answers for askSaveFileName, taken in order; cancelled (empty) when none is left.
    void queueFileName(const QString& path);

    QList<Message> messages() const;
    QList<FormRequest> forms() const;
    // The captions and filters of the save-file dialogs shown, in order.
    QList<QStringList> fileDialogs() const;
    int waitShown() const;
    int waitClosed() const;
    bool waitOpen() const;

private:
    mutable QMutex mutex_;
    QList<Message> messages_;
    QList<bool> yesNo_;
    QList<bool> actionAnswers_;
    QList<FormRequest> forms_;
    std::function<FormResult(const FormRequest&)> formHandler_;
    QStringList fileNames_;
    QList<QStringList> fileDialogs_;
    int waitShown_ = 0;
    int waitClosed_ = 0;
};
