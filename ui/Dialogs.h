#pragma once

#include "platform/Secret.h"

#include <QString>
#include <QVariantMap>

#include <stop_token>

// What the logic tells the holder and asks of them, without knowing about windows.
// The Qt implementation carries every call to the window thread and returns once the holder
// has answered; tests pass a scripted implementation.
enum class MessageIcon { Error, Warning, Information, Question };
// The two answers a question offers.
enum class QuestionButtons { YesNo, OkCancel };

// The modal forms that logic running on any thread may need to open.
enum class FormKind {
    PinPrompt,
    Renewal,
    Registration,
    ChangeInformation,
    ReIssue,
    RequestType,
    RequestUnlock,
    AutomaticRenewal,
    CustomerInformation,
    CertificationDocument,
};

struct FormRequest {
    FormKind kind = FormKind::PinPrompt;
    QVariantMap input;
    // The flow that asks for the form: once it is asked to stop (its token went, the program
    // closes) the form ends cancelled, or never opens.
    std::stop_token stop = {};
};

struct FormResult {
    bool accepted = false;  // the form ended with OK
    QVariantMap output;
    // What the holder typed into a secret field (the PIN prompt's PIN); never part of output.
    Secret secret;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A message box with one OK button.
    virtual void showMessage(const QString& text, const QString& caption, MessageIcon icon) = 0;
    // A message box with OK and one more button (action); true when the holder chose action.
    // Where no such button can be offered, the holder sees the message alone.
    virtual bool showMessageWithAction(const QString& text, const QString& caption,
                                       MessageIcon icon, const QString& action) {
        showMessage(text, caption, icon);
        return false;
    }
    // A message box with Yes and No (or OK and Cancel); true for Yes (or OK).
    virtual bool ask(const QString& text, const QString& caption, MessageIcon icon,
                     QuestionButtons buttons) = 0;
    // The wait dialog while a service call runs; an empty text shows the dialog's default wording.
    virtual void showWait(const QString& text) = 0;
    virtual void closeWait() = 0;
    // Runs a modal form and waits for the holder to close it.
    virtual FormResult runForm(const FormRequest& request) = 0;
    // The save-file dialog, offering one type of file (filter, as "PDF Files (*.pdf)"): the path
    // the holder chose, a new file's or one to replace, or empty when they cancelled.
    virtual QString askSaveFileName(const QString& caption, const QString& filter) = 0;
};
