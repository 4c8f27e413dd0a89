#pragma once

#include "service/CertificationCatalogue.h"
#include "settings/TextSource.h"
#include "ui/Dialogs.h"
#include "ui/MainWindowState.h"

#include <QVariantMap>

#include <functional>
#include <optional>
#include <stop_token>

// Opens the window's request forms for the flows that need one (the navigation's form openers,
// the work items of the service): each form gets the service address, and the forms that need it
// the certification catalogue, loaded first when the window has none. It runs on the flow's
// thread; the form itself runs on the window thread through Dialogs.
class FormLauncher {
public:
    // Loads the catalogue from the service for the window in this state, talking to the holder
    // through the dialogs (wait dialog, refusal).
    using CatalogueLoad =
        std::function<void(CertificationCatalogue& catalogue, const WindowStateData& state,
                           Dialogs& dialogs, const std::stop_token& stop)>;

    FormLauncher(Dialogs& dialogs, MainWindowState& window, TextSource texts,
                 CatalogueLoad catalogueLoad);

    // Runs the form with the input and the service address, and with a copy of the catalogue
    // when withCatalogue. Nothing when no form ran: the catalogue is still missing (text 305 was
    // shown), the token has gone, or the flow was asked to stop.
    std::optional<FormResult> run(FormKind kind, QVariantMap input, bool withCatalogue,
                                  const std::stop_token& stop);

    // What a request that the holder completed in a form changes: the notice counter reaches 3,
    // and a token that was empty is no longer, with the tree rebuilt for it.
    void requestCompleted();

    const CertificationCatalogue& catalogue() const { return catalogue_; }

private:
    bool catalogueReady(const std::stop_token& stop);

    Dialogs& dialogs_;
    MainWindowState& window_;
    TextSource texts_;
    CatalogueLoad catalogueLoad_;
    CertificationCatalogue catalogue_;
};
