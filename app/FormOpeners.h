#pragma once

#include "service/CertificationCatalogue.h"
#include "settings/TextSource.h"
#include "ui/Dialogs.h"
#include "ui/MainWindowState.h"

#include <functional>
#include <stop_token>

// Opens the request and service forms that the navigation leads to, each with the window's
// current service endpoint, loads the certification catalogue for the forms that need it, and
// carries their outcome back into the window's state. It runs on the thread of a request item's
// flow; the forms themselves run on the window thread through Dialogs::runForm.
class FormOpeners {
public:
    // Loads the certification catalogue from the service for the window in this state, talking
    // to the holder through the dialogs (wait dialog, refusal).
    using CatalogueLoad =
        std::function<void(CertificationCatalogue& catalogue, const WindowStateData& state,
                           Dialogs& dialogs, const std::stop_token& stop)>;
    // Fetches and carries out what the service holds for an authentication code.
    using PendingRequestsFetch = std::function<void(const QString& authenticationCode)>;

    FormOpeners(Dialogs& dialogs, MainWindowState& window, TextSource texts,
                CatalogueLoad catalogueLoad);

    void setPendingRequestsFetch(PendingRequestsFetch fetch) { fetch_ = std::move(fetch); }

    // Opens the form of a navigation item; FormKind::RequestType starts the registration path.
    void open(FormKind kind, const std::stop_token& stop);

    // The catalogue kept for the window's life; forms get copies.
    const CertificationCatalogue& catalogue() const { return catalogue_; }

private:
    // The request-type form first; an authentication code leads to the pending requests the
    // service holds for it, no code to the registration form.
    void openRegistrationPath(const std::stop_token& stop);
    // Loads the catalogue when the forms lack a province list or a default authority; text 305
    // when it is still missing.
    bool catalogueReady(const std::stop_token& stop);
    FormResult run(FormKind kind, QVariantMap input = {});

    Dialogs& dialogs_;
    MainWindowState& window_;
    TextSource texts_;
    CatalogueLoad catalogueLoad_;
    PendingRequestsFetch fetch_;
    CertificationCatalogue catalogue_;
};
