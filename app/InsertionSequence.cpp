#include "app/InsertionSequence.h"

#include "app/NetworkConnection.h"
#include "settings/RemoteConfiguration.h"
#include "token/TokenObjects.h"

#include <memory>
#include <utility>

InsertionSteps InsertionSteps::installed(MainWindowState& window) {
    auto configuration = std::make_shared<RemoteConfiguration>(RemoteConfiguration::installed());
    InsertionSteps steps;
    steps.downloadConfiguration = [configuration](QString& text) {
        return configuration->downloadConfiguration(text);
    };
    steps.applyConfiguration = [&window](const QString& text) {
        return ::applyConfiguration(text, window);
    };
    // The synchronisation with the service (sync/) and the automatic update check (update/)
    // plug in here; until they do, an insertion ends with the configuration applied.
    steps.synchroniseToken = [] {};
    steps.networkConnected = [] { return NetworkConnection::available(); };
    steps.startAutomaticUpdateCheck = [](const QString&) {};
    return steps;
}

InsertionSequence::InsertionSequence(MainWindowState& window, InsertionSteps steps)
    : window_(window), steps_(std::move(steps)) {}

void InsertionSequence::run() {
    rebuildTreeForCertificates();
    window_.update([](WindowStateData& state) { state.tickerColours = TickerColours{}; });

    QString configuration;
    if (!steps_.downloadConfiguration(configuration)) {
        // Without the file the service is still told about the token; nothing else changes.
        steps_.synchroniseToken();
        return;
    }
    if (steps_.applyConfiguration(configuration) != 0) {
        steps_.synchroniseToken();
    } else {
        window_.update([](WindowStateData& state) { state.serviceFeatures = false; });
        window_.restartTicker();
    }
    if (steps_.networkConnected()) {
        steps_.startAutomaticUpdateCheck(window_.snapshot().downloadBase);
    }
}

void InsertionSequence::rebuildTreeForCertificates() {
    std::vector<TokenCertificate> certificates;
    if (context_.openSession() == OpenSessionResult::Open) {
        TokenObjects::listCertificates(context_, certificates);
    }
    const bool empty = certificates.empty();
    window_.update([empty](WindowStateData& state) { state.tokenEmpty = empty; });
    window_.buildNavigationTree();
}
