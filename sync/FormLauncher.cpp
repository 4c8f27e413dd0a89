/*
 * Prepares the input for a request form, runs it, and updates the window after a completed
 * request. The catalogue is loaded on first need and kept as a member, so later runs reuse it for
 * as long as it does not ask for another load.
 */
#include "sync/FormLauncher.h"

#include "ui/FormData.h"

#include <utility>

FormLauncher::FormLauncher(Dialogs& dialogs, MainWindowState& window, TextSource texts,
                           CatalogueLoad catalogueLoad)
    : dialogs_(dialogs),
      window_(window),
      texts_(std::move(texts)),
      catalogueLoad_(std::move(catalogueLoad)) {}

std::optional<FormResult> FormLauncher::run(FormKind kind, QVariantMap input, bool withCatalogue,
                                            const std::stop_token& stop) {
    if (withCatalogue) {
        if (!catalogueReady(stop)) {
            return std::nullopt;
        }
        input.insert(FormData::catalogue, QVariant::fromValue(catalogue_.copy()));
    }
    // Taken after the catalogue step, so the form gets the service address as it is now and not as
    // it was before a long load.
    const WindowStateData state = window_.snapshot();
    // A flow that was slow to get here (a catalogue load, a service call) may find the token gone.
    if (stop.stop_requested() || !state.tokenPresent) {
        return std::nullopt;
    }
    input.insert(FormData::serviceUrl, state.serviceUrl);
    return dialogs_.runForm(FormRequest{kind, input, stop});
}

bool FormLauncher::catalogueReady(const std::stop_token& stop) {
    if (catalogue_.needsLoad() && !stop.stop_requested()) {
        catalogueLoad_(catalogue_, window_.snapshot(), dialogs_, stop);
    }
    // The catalogue itself tells whether the load worked, as the loader returns nothing. One that
    // is already loaded counts as ready even after a stop request, which run checks for itself.
    if (!catalogue_.needsLoad()) {
        return true;
    }
    if (!stop.stop_requested()) {
        dialogs_.showMessage(texts_(TextId::ServiceUnreachable), texts_(TextId::Caption),
                             MessageIcon::Error);
    }
    return false;
}

void FormLauncher::requestCompleted() {
    // Carried out of the update so that the tree is rebuilt after the state change is complete.
    bool wasEmpty = false;
    window_.update([&wasEmpty](WindowStateData& state) {
        state.noticeCounter = kNoticeCounterSynchronised;
        wasEmpty = state.tokenEmpty;
        state.tokenEmpty = false;
    });
    if (wasEmpty) {
        window_.buildNavigationTree();
    }
}
