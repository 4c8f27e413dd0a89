/*
 * Carries out the steps that follow a token's insertion, in a fixed order: tree, configuration,
 * synchronisation, update check, expiry reminder. The outside work is reached through the
 * functions in InsertionSteps, and results are passed on through the window's state. The stop
 * token is tested between the later stages, so a stop skips the update check and the reminder.
 */
#include "app/InsertionSequence.h"

#include "app/ConfigurationApply.h"
#include "app/ExpiryReminders.h"
#include "app/NavigationTree.h"
#include "app/NetworkConnection.h"
#include "settings/ProductSettings.h"
#include "settings/RemoteConfiguration.h"
#include "sync/InstalledPins.h"
#include "sync/Synchronisation.h"
#include "token/TokenObjects.h"

#include <memory>
#include <utility>

// The window and dialogs are captured by reference and must outlive the steps, while the shared
// pointers keep the configuration and synchronisation objects alive with their functions. The
// update check and openRenewal are not set here.
InsertionSteps InsertionSteps::installed(const WindowServices& services) {
    auto configuration = std::make_shared<RemoteConfiguration>(RemoteConfiguration::installed());
    InsertionSteps steps;
    steps.downloadConfiguration = [configuration](QString& text, std::stop_token stop) {
        return configuration->downloadConfiguration(text, std::move(stop));
    };
    steps.applyConfiguration = [&window = services.window](const QString& text) {
        return ::applyConfiguration(text, window);
    };
    auto synchronisation = std::make_shared<Synchronisation>(services, &CallFrameInputs::installed,
                                                             &InstalledPins::unwrap);
    steps.synchroniseToken = [synchronisation](std::stop_token stop) {
        synchronisation->run(stop);
    };
    steps.networkConnected = [] { return NetworkConnection::available(); };
    steps.remindOfExpiry =
        [&dialogs = services.dialogs, texts = services.texts,
         &window = services.window](const std::vector<TokenCertificate>& certificates) {
            // The snapshot is taken when the step runs, so the renewal button follows the state as
            // the synchronisation left it.
            return ExpiryReminders::remind(
                dialogs, texts, certificates, NavigationTree::offersRenewal(window.snapshot()),
                QDateTime::currentDateTime(), ProductSettings::readReminderDays());
        };
    return steps;
}

InsertionSequence::InsertionSequence(MainWindowState& window, InsertionSteps steps)
    : window_(window), steps_(std::move(steps)) {}

void InsertionSequence::run(const std::stop_token& stop) {
    rebuildTreeForCertificates();
    window_.update([](WindowStateData& state) { state.tickerColours = TickerColours{}; });
    configureAndSynchronise(stop);
    if (!stop.stop_requested()) {
        remindOfExpiry();
    }
}

void InsertionSequence::configureAndSynchronise(const std::stop_token& stop) {
    QString configuration;
    if (!steps_.downloadConfiguration(configuration, stop)) {
        // Without the file the service is still told about the token; nothing else changes.
        if (!stop.stop_requested()) {
            steps_.synchroniseToken(stop);
        }
        return;
    }
    // A non-zero value, such as 1, asks for synchronisation; 0 turns the service features off
    // instead.
    if (steps_.applyConfiguration(configuration) != 0) {
        steps_.synchroniseToken(stop);
    } else {
        window_.update([](WindowStateData& state) { state.serviceFeatures = false; });
        window_.restartTicker();
    }
    if (!stop.stop_requested() && steps_.networkConnected()) {
        // Read after the configuration was applied, so an address it brought is already the one
        // used.
        steps_.startAutomaticUpdateCheck(window_.snapshot().downloadBase);
    }
}

void InsertionSequence::remindOfExpiry() {
    if (!steps_.remindOfExpiry) {
        return;
    }
    // Listed anew: the synchronisation may have installed or removed certificates.
    std::vector<TokenCertificate> certificates;
    // If no session opens, the list stays empty, nothing is due and no notice appears.
    if (context_.openSession() == OpenSessionResult::Open) {
        TokenObjects::listCertificates(context_, certificates);
    }
    // The reminder runs first in the condition, so it is shown even when no renewal function is
    // set.
    if (steps_.remindOfExpiry(certificates) && steps_.openRenewal) {
        steps_.openRenewal();
    }
}

void InsertionSequence::rebuildTreeForCertificates() {
    std::vector<TokenCertificate> certificates;
    if (context_.openSession() == OpenSessionResult::Open) {
        TokenObjects::listCertificates(context_, certificates);
    }
    // A session that does not open counts as an empty token too. The flag is set before the tree
    // is rebuilt.
    const bool empty = certificates.empty();
    window_.update([empty](WindowStateData& state) { state.tokenEmpty = empty; });
    window_.buildNavigationTree();
}
