/*
 * Takes a navigation row through a chain of checks to its form; the first one that fails ends the
 * run. The checks that need no turn come first, so a form that cannot open is refused without
 * waiting for a synchronisation.
 */
#include "app/RequestItemFlow.h"

#include "token/TokenContext.h"

namespace {

// The forms whose key pairs and certificates carry the vendor's container name, which only the
// vendor's module keeps.
bool needsVendorModule(FormKind kind) {
    // A kind not listed here opens without the vendor's module, so a new form that creates keys
    // needs its own case.
    switch (kind) {
        case FormKind::RequestType:
        case FormKind::Registration:
        case FormKind::Renewal:
        case FormKind::ReIssue:
        case FormKind::ChangeInformation:
        case FormKind::AutomaticRenewal:
            return true;
        default:
            return false;
    }
}

}  // namespace

RequestItemFlow::RequestItemFlow(const WindowServices& services, TokenContext& gateContext,
                                 FormOpeners& openers)
    : services_(services),
      gateContext_(gateContext),
      openers_(openers),
      gate_(services.dialogs, services.texts) {}

void RequestItemFlow::run(const NavigationRow& row, bool formAvailable,
                          const std::stop_token& stop) {
    if (!row.form) {
        return;
    }
    if (!formAvailable) {
        services_.dialogs.showMessage(services_.texts(TextId::NotAvailableYet),
                                      services_.texts(TextId::Caption), MessageIcon::Information);
        return;
    }
    // A module that cannot be bound does not refuse here: the message appears only when a bound
    // module lacks the extension.
    if (needsVendorModule(*row.form) && (gateContext_.isBound() || gateContext_.bind()) &&
        !gateContext_.hasVendorExtension()) {
        services_.dialogs.showMessage(services_.texts(TextId::VendorModuleNeeded),
                                      services_.texts(TextId::Caption), MessageIcon::Information);
        return;
    }
    // A synchronisation that is under way finishes first: its forms and this one never show
    // together.
    const std::optional<HolderTurn::Guard> turn = services_.turn.take(stop);
    if (!turn) {
        return;
    }
    // The snapshot is taken after the turn, so it shows what the synchronisation waited for has
    // changed. The turn is held until the form's opener returns.
    if (row.stateCheck && !gate_.stateCheck(services_.window.snapshot())) {
        return;
    }
    if (stop.stop_requested() || (row.pinGate && !gate_.pass(gateContext_, services_.window))) {
        return;
    }
    // The PIN prompt can stay open for long; a stop requested meanwhile must keep the form closed.
    if (!stop.stop_requested()) {
        openers_.open(*row.form, stop);
    }
}
