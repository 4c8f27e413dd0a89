#include "app/RequestItemFlow.h"

#include <utility>

RequestItemFlow::RequestItemFlow(Dialogs& dialogs, MainWindowState& window, TextSource texts,
                                 TokenContext& gateContext, FormOpeners& openers)
    : dialogs_(dialogs),
      window_(window),
      texts_(std::move(texts)),
      gateContext_(gateContext),
      openers_(openers),
      gate_(dialogs, texts_) {}

void RequestItemFlow::run(const NavigationRow& row, bool formAvailable,
                          const std::stop_token& stop) {
    if (!row.form) {
        return;
    }
    if (!formAvailable) {
        dialogs_.showMessage(texts_(TextId::NotAvailableYet), texts_(TextId::Caption),
                             MessageIcon::Information);
        return;
    }
    if (row.stateCheck && !gate_.stateCheck(window_.snapshot())) {
        return;
    }
    if (stop.stop_requested() || (row.pinGate && !gate_.pass(gateContext_, window_))) {
        return;
    }
    if (!stop.stop_requested()) {
        openers_.open(*row.form, stop);
    }
}
