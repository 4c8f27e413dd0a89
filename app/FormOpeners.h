#pragma once

#include "ui/Dialogs.h"
#include "ui/MainWindowState.h"

// Opens the request and service forms that the navigation tree leads to, each with the window's
// current service endpoint, and carries their outcome back into the window's state. The window
// runs the forms it holds through Dialogs::runForm.
class FormOpeners {
public:
    FormOpeners(Dialogs& dialogs, MainWindowState& window);

    void openRenewal();
    void openChangeInformation();
    // The request-type form first; an authentication code leads to the pending requests the
    // service holds for it, no code to the registration form.
    void openRegistrationPath();
    void openCertificationDocument();
    void openRequestUnlock();
    void openCustomerInformation();

private:
    FormResult run(FormKind kind, QVariantMap input = {});

    Dialogs& dialogs_;
    MainWindowState& window_;
};
