#pragma once

#include "token/TokenContext.h"
#include "ui/MainWindowState.h"

#include <QString>

#include <functional>

// The steps of an insertion that other subsystems carry out.
struct InsertionSteps {
    // Downloads the configuration file; false when no answer arrived.
    std::function<bool(QString& text)> downloadConfiguration;
    // Applies the file to the window and returns its synchronisation switch ("ID06=").
    std::function<int(const QString& text)> applyConfiguration;
    // The token's synchronisation with the authority's service, on the calling thread.
    std::function<void()> synchroniseToken;
    // Whether the machine has a network connection.
    std::function<bool()> networkConnected;
    // Starts the automatic check for a newer program in the given download area.
    std::function<void(const QString& downloadBase)> startAutomaticUpdateCheck;

    // The steps of the installed program.
    static InsertionSteps installed(MainWindowState& window);
};

// What follows each insertion of a token, run once per insertion on the token watch thread:
// the tree for the token's certificates, the ticker's colours, the remote configuration, the
// synchronisation and the update check.
class InsertionSequence {
public:
    InsertionSequence(MainWindowState& window, InsertionSteps steps);

    void run();

private:
    void rebuildTreeForCertificates();

    // The sequence's own binding of the module: the window thread uses the window's binding
    // meanwhile, for the PIN gate.
    TokenContext context_;
    MainWindowState& window_;
    InsertionSteps steps_;
};
