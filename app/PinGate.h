#pragma once

#include "settings/TextSource.h"
#include "ui/Dialogs.h"
#include "ui/MainWindowState.h"

class TokenContext;

// The checks in front of the request forms. They talk to the holder through Dialogs and tell
// why they refuse, so they run on any thread.
class PinGate {
public:
    PinGate(Dialogs& dialogs, TextSource texts);

    // Refuses the items that need the service's answer of the first synchronisation until that
    // synchronisation has started.
    bool stateCheck(const WindowStateData& state) const;

    // Asks for the user PIN once per insertion, showing the tries left, and logs the user in;
    // true when the form may open. A failure leaves pinVerified off, so the holder can try again.
    bool pass(TokenContext& context, MainWindowState& window) const;

private:
    void tell(TextId id, MessageIcon icon) const;

    Dialogs& dialogs_;
    TextSource texts_;
};
