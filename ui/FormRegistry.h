#pragma once

#include "ui/Dialogs.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QDialog;
class QWidget;

// One modal form of the window: the dialog and how it takes its input and gives its result.
class Form {
public:
    virtual ~Form() = default;
    virtual QDialog& dialog() = 0;
    // Fills the dialog from the request before it shows.
    virtual void prepare(const FormRequest& request) { (void)request; }
    // Adds what the holder entered to the result of a form that ended with OK.
    virtual void collect(FormResult& result) { (void)result; }
};

// Makes a fresh form, a child of the window, for each run.
using FormFactory = std::function<std::unique_ptr<Form>(QWidget* owner)>;

// The forms the window runs, by kind. Each folder that has forms registers them here, so the
// window knows none of them. Lives on the window thread; Dialogs::runForm brings other threads'
// requests here.
class FormRegistry {
public:
    explicit FormRegistry(QWidget* owner);
    ~FormRegistry();
    FormRegistry(const FormRegistry&) = delete;
    FormRegistry& operator=(const FormRegistry&) = delete;

    void add(FormKind kind, FormFactory factory);
    bool has(FormKind kind) const;
    // Called instead of running a form of a kind that nobody registered, to tell the holder.
    void setMissingFormHandler(std::function<void(FormKind)> handler);

    // Runs the form modally and returns when the holder closed it. A kind without a form ends
    // cancelled after the missing-form handler ran.
    FormResult run(const FormRequest& request);

    // Cancels the first open form in the order renewal, request unlock, registration, change of
    // information, customer information, request type, PIN prompt, certification document,
    // re-issue, as if its Cancel button were pressed; at most one per call. The automatic-renewal
    // prompt is never cancelled this way. False when none of them was open.
    bool cancelOpenForm();

    // The dialog of an open form of this kind, for tests and for the window's own checks.
    QDialog* openForm(FormKind kind) const;

private:
    struct OpenForm {
        FormKind kind;
        QPointer<QDialog> dialog;
    };

    QPointer<QWidget> owner_;
    std::map<FormKind, FormFactory> factories_;
    std::function<void(FormKind)> missingForm_;
    std::vector<OpenForm> open_;  // innermost last
};
