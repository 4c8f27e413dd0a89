#pragma once

#include "sync/FormLauncher.h"

#include <QString>

#include <functional>
#include <stop_token>

// Opens the request and service forms that the navigation leads to and carries their outcome
// back into the window's state. It runs on the thread of a navigation item's flow.
class FormOpeners {
public:
    // Fetches and carries out what the service holds for an authentication code.
    using PendingRequestsFetch =
        std::function<void(const QString& authenticationCode, const std::stop_token& stop)>;

    FormOpeners(FormLauncher& launcher, MainWindowState& window);

    void setPendingRequestsFetch(PendingRequestsFetch fetch) { fetch_ = std::move(fetch); }

    // Opens the form of a navigation item; FormKind::RequestType starts the registration path.
    void open(FormKind kind, const std::stop_token& stop);

private:
    // The request-type form first; an authentication code leads to the pending requests the
    // service holds for it, no code to the registration form.
    void openRegistrationPath(const std::stop_token& stop);

    FormLauncher& launcher_;
    MainWindowState& window_;
    PendingRequestsFetch fetch_;
};
