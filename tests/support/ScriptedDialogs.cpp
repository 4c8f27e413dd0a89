/*
 * Records dialog calls and answers them from queues that the test fills beforehand, so no call
 * waits for a person. Each answer is used once and in order, and an empty queue gives a fixed
 * default. Forms are the exception: one handler answers them until it is replaced. One mutex
 * guards the records and the queues, and the getters return copies.
 */
#include "tests/support/ScriptedDialogs.h"

#include <QMutexLocker>

void ScriptedDialogs::showMessage(const QString& text, const QString& caption, MessageIcon icon) {
    QMutexLocker lock(&mutex_);
    messages_.append({text, caption, icon});
}

bool ScriptedDialogs::showMessageWithAction(const QString& text, const QString& caption,
                                            MessageIcon icon, const QString& action) {
    QMutexLocker lock(&mutex_);
    messages_.append({text, caption, icon, action});
    // The empty check comes first because takeFirst() needs a non-empty list; with no answer
    // queued the result is false.
    return !actionAnswers_.isEmpty() && actionAnswers_.takeFirst();
}

bool ScriptedDialogs::ask(const QString& text, const QString& caption, MessageIcon icon,
                          QuestionButtons) {
    QMutexLocker lock(&mutex_);
    messages_.append({text, caption, icon});
    return yesNo_.isEmpty() ? true : yesNo_.takeFirst();
}

void ScriptedDialogs::showWait(const QString&) {
    QMutexLocker lock(&mutex_);
    ++waitShown_;
}

void ScriptedDialogs::closeWait() {
    QMutexLocker lock(&mutex_);
    ++waitClosed_;
}

FormResult ScriptedDialogs::runForm(const FormRequest& request) {
    // The handler is copied under the lock and called after it is released, so it can itself show
    // messages, queue answers or open another form here without deadlocking.
    std::function<FormResult(const FormRequest&)> handler;
    {
        QMutexLocker lock(&mutex_);
        forms_.append(request);
        handler = formHandler_;
    }
    // Calling an empty std::function would throw, so without a handler a default FormResult is
    // returned.
    return handler ? handler(request) : FormResult{};
}

QString ScriptedDialogs::askSaveFileName(const QString& caption, const QString& filter) {
    QMutexLocker lock(&mutex_);
    fileDialogs_.append(QStringList{caption, filter});
    return fileNames_.isEmpty() ? QString() : fileNames_.takeFirst();
}

void ScriptedDialogs::queueFileName(const QString& path) {
    QMutexLocker lock(&mutex_);
    fileNames_.append(path);
}

QList<QStringList> ScriptedDialogs::fileDialogs() const {
    QMutexLocker lock(&mutex_);
    return fileDialogs_;
}

void ScriptedDialogs::queueAnswer(bool answer) {
    QMutexLocker lock(&mutex_);
    yesNo_.append(answer);
}

void ScriptedDialogs::queueActionAnswer(bool chosen) {
    QMutexLocker lock(&mutex_);
    actionAnswers_.append(chosen);
}

void ScriptedDialogs::setFormHandler(std::function<FormResult(const FormRequest&)> handler) {
    QMutexLocker lock(&mutex_);
    formHandler_ = std::move(handler);
}

QList<ScriptedDialogs::Message> ScriptedDialogs::messages() const {
    QMutexLocker lock(&mutex_);
    return messages_;
}

QList<FormRequest> ScriptedDialogs::forms() const {
    QMutexLocker lock(&mutex_);
    return forms_;
}

int ScriptedDialogs::waitShown() const {
    QMutexLocker lock(&mutex_);
    return waitShown_;
}

int ScriptedDialogs::waitClosed() const {
    QMutexLocker lock(&mutex_);
    return waitClosed_;
}

bool ScriptedDialogs::waitOpen() const {
    QMutexLocker lock(&mutex_);
    // Compares counts, so nested waits work: two shown and one closed is 2 > 1, still open.
    return waitShown_ > waitClosed_;
}
