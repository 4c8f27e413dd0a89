/*
 * Assembles what the installed program hands its main window: plain values read at once from the
 * deployment settings, and callbacks that do the token and network work later. The callbacks take
 * the window's state at the moment they are called, as a snapshot or an argument, and turn it into
 * the inputs of a service call through CallFrameInputs::installed. Nothing here contacts the
 * service while the options are being built.
 */
#include "app/WindowOptions.h"

#include "app/NetworkConnection.h"
#include "app/VersionText.h"
#include "pin/PinForms.h"
#include "pin/UnlockForms.h"
#include "platform/PrivateDirectory.h"
#include "requests/RequestForms.h"
#include "requests/RequestSubmission.h"
#include "settings/DeploymentSettings.h"
#include "settings/RemoteConfiguration.h"
#include "sync/InstalledPins.h"
#include "sync/ServiceForms.h"
#include "sync/WorkItems.h"

WindowOptions installedWindowOptions() {
    const DeploymentSettings& deployment = DeploymentSettings::installed();
    WindowOptions options;
    options.texts = installedTexts();
    options.insertionSteps = [](const WindowServices& services) {
        return InsertionSteps::installed(services);
    };
    options.fetchPendingRequests = [](const WindowServices& services, const QString& code,
                                      const std::stop_token& stop) {
        // Each fetch works with a context of its own, so its module binding is separate from those
        // the window and the token watch hold.
        TokenContext token;
        const ServiceCallFrame frame(CallFrameInputs::installed(services.window.snapshot()),
                                     services.dialogs, services.texts);
        WorkItems(services, &InstalledPins::unwrap).fetchPending(frame, token, code, stop);
    };
    options.recordAuthorityCommand = AuthorityHistory::installedRecorder();
    options.downloadAreaReachable = [](std::stop_token stop) {
        return RemoteConfiguration::installed().downloadAreaReachable(std::move(stop));
    };
    options.catalogueLoad = [](CertificationCatalogue& catalogue, const WindowStateData& state,
                               Dialogs& dialogs, const std::stop_token& stop) {
        const ServiceCallFrame frame(CallFrameInputs::installed(state), dialogs);
        loadCatalogue(frame, catalogue, stop);
    };
    options.registerForms = [](FormRegistry& registry, const WindowServices& services) {
        registerPinForms(registry, services.texts);
        // The handler takes its snapshot when the request is sent, not when the form is
        // registered, so a token changed in between is seen. It keeps services by reference, not
        // as a copy.
        registerUnlockForm(
            registry, services.texts,
            [&services](const UnlockRequestInput& input, const std::stop_token& stop) {
                return sendUnlockRequest(CallFrameInputs::installed(services.window.snapshot()),
                                         readTokenSerial, services.dialogs, services.texts, input,
                                         stop);
            });
        ServiceForms::registerInstalledForms(registry, services);
        // The window's services outlive its forms and the submissions they start: the window
        // waits for every worker before it goes.
        registerRequestForms(
            registry, services.texts, services.dialogs,
            [&services](const RequestState& state, const RequestInput& input,
                        const std::stop_token& stop) {
                // The frame and the submission are locals of this one call, so submitRequest has
                // to be finished with both when it returns.
                const ServiceCallFrame frame(CallFrameInputs::installed(services.window.snapshot()),
                                             services.dialogs, services.texts);
                return RequestSubmission(frame, services.dialogs, services.texts, services.logIn)
                    .submitRequest(state, input, stop);
            });
    };
    options.certificates.caStore = CaStore::installed();
    options.serviceUrl = deployment.serviceUrl().toUtf8();
    options.downloadBase = deployment.downloadBase();
    // Filled by position: the key first, the default user PIN second. A change of the member order
    // in resetPinKeys has to be followed here.
    options.resetPinKeys = {deployment.tripleDesKey, deployment.defaultUserPin};
    options.update.ownVersion = VersionText::program();
    // The same deployment address as options.downloadBase, so the update page and the window start
    // from one download area.
    options.update.defaultBase = deployment.downloadBase();
    options.update.extraCaFile = deployment.caFile;
    options.update.publisherCertificateFile = deployment.updaterPublisherCertificateFile;
    // Looked up on each call, unlike the fixed paths above, so building the options does not yet
    // ask for the directory.
    options.update.directory = [] { return PrivateDirectory::path(); };
    options.update.connected = &NetworkConnection::available;
    return options;
}
