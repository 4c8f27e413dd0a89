#pragma once

#include "app/InsertionSequence.h"
#include "app/TokenWatch.h"
#include "pages/AuthorityHistory.h"
#include "pages/CCertificates.h"
#include "pin/ResetPin.h"
#include "settings/TextSource.h"
#include "sync/FormLauncher.h"
#include "sync/WindowServices.h"
#include "update/UpdateCheck.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <stop_token>

class Dialogs;
class FormRegistry;

// Everything the main window works with from outside. Start-up fills it for the installed program
// (installedWindowOptions); tests fill it with their own pieces.
struct WindowOptions {
    // Null: the window's own dialogs over itself.
    Dialogs* dialogs = nullptr;
    TextSource texts;
    // The steps of each insertion, given what the window lends its flows.
    std::function<InsertionSteps(const WindowServices&)> insertionSteps;
    // Fetches and carries out what the service holds for an authentication code, in the turn of
    // the navigation item that asked for it.
    std::function<void(const WindowServices&, const QString& code, const std::stop_token&)>
        fetchPendingRequests;
    // Keeps what the authority's commands did; left empty, nothing is kept.
    AuthorityHistory::Recorder recordAuthorityCommand;
    // Whether the download area answers; ends early when the stop is requested.
    std::function<bool(std::stop_token)> downloadAreaReachable;
    FormLauncher::CatalogueLoad catalogueLoad;
    // Adds the forms the window can run, given what the window lends them.
    std::function<void(FormRegistry&, const WindowServices&)> registerForms;
    // What the update page checks against and trusts.
    UpdateCheckSettings update;
    std::chrono::milliseconds pollInterval = TokenWatch::kPollInterval;
    // The certificates page's clock, CA store, OCSP time limits and file choosers.
    CertificatePageOptions certificates;
    // The addresses the window starts from, before a configuration file replaces them.
    QByteArray serviceUrl;
    QString downloadBase;
    // What the reset-PIN page opens unlock codes with and sets the user PIN to.
    ResetPinKeys resetPinKeys;
};

// The options of the installed program: its language texts, deployment, download area, forms.
WindowOptions installedWindowOptions();
