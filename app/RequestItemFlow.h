#pragma once

#include "app/FormOpeners.h"
#include "app/NavigationRules.h"
#include "app/PinGate.h"
#include "sync/WindowServices.h"

#include <stop_token>

class TokenContext;

// What a request item of the navigation does once the window has shown its home page: the state
// check, the PIN gate and the form, in this order, in its turn with the window's other flows. It
// runs on a worker, so the window stays free while the holder types a PIN or the catalogue loads;
// it reaches the holder through Dialogs and the window through MainWindowState only.
class RequestItemFlow {
public:
    RequestItemFlow(const WindowServices& services, TokenContext& gateContext,
                    FormOpeners& openers);

    // formAvailable: the window has the row's form; without it the holder is told so and nothing
    // is asked.
    void run(const NavigationRow& row, bool formAvailable, const std::stop_token& stop);

private:
    WindowServices services_;
    TokenContext& gateContext_;
    FormOpeners& openers_;
    PinGate gate_;
};
