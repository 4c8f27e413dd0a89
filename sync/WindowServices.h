#pragma once

#include "pages/AuthorityHistory.h"
#include "settings/TextSource.h"
#include "sync/FormLauncher.h"
#include "sync/HolderTurn.h"
#include "ui/Dialogs.h"
#include "ui/MainWindowState.h"

#include <functional>

class TokenContext;

// What the main window lends the flows that run for it on other threads: its state, the holder's
// dialogs and texts, its forms with the certification catalogue, the turn they take, and the PIN
// gate for the work that needs the holder's keys.
struct WindowServices {
    MainWindowState& window;
    Dialogs& dialogs;
    TextSource texts;
    FormLauncher& forms;
    HolderTurn& turn;
    // Logs the holder in, asking for the PIN unless this insertion already has it; false when
    // the holder did not give it.
    std::function<bool(TokenContext&)> logIn;
    // Notes each command of the authority that was carried out, and how it ended; left empty,
    // nothing is kept.
    AuthorityHistory::Recorder recordAuthorityCommand = {};
};
