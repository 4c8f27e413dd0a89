#pragma once

#include "token/TokenContext.h"

// The program's start: checks that the token middleware is installed, makes sure only one copy
// runs, then runs the main window modally. There is nothing to do after the window closes.
class CTokenManagerApp {
public:
    // Runs the start-up and, when it gets that far, the main window; returns the exit status.
    int initInstance();

private:
    // Bound at start and never unbound: it keeps the vendor module loaded and initialised for
    // the whole life of the process.
    TokenContext startupContext_;
};
