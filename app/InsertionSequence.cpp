#include "app/InsertionSequence.h"

#include "app/ConfigurationApply.h"
#include "app/NetworkConnection.h"
#include "settings/RemoteConfiguration.h"
#include "sync/InstalledPins.h"
#include "sync/Synchronisation.h"
#include "token/TokenObjects.h"

#include <memory>
#include <utility>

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
    return steps;
}

InsertionSequence::InsertionSequence(MainWindowState& window, InsertionSteps steps)
    : window_(window), steps_(std::move(steps)) {}

void InsertionSequence::run(const std::stop_token& stop) {
    rebuildTreeForCertificates();
    window_.update([](WindowStateData& state) { state.tickerColours = TickerColours{}; });

    QString configuration;
    if (!steps_.downloadConfiguration(configuration, stop)) {
        // Without the file the service is still told about the token; nothing else changes.
        if (!stop.stop_requested()) {
            steps_.synchroniseToken(stop);
        }
        return;
    }
    if (steps_.applyConfiguration(configuration) != 0) {
        steps_.synchroniseToken(stop);
    } else {
        window_.update([](WindowStateData& state) { state.serviceFeatures = false; });
        window_.restartTicker();
    }
    if (!stop.stop_requested() && steps_.networkConnected()) {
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
