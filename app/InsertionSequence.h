#pragma once

#include "sync/WindowServices.h"
#include "token/TokenContext.h"
#include "token/TokenObjects.h"
#include "ui/MainWindowState.h"

#include <QString>

#include <functional>
#include <stop_token>
#include <vector>

// The steps of an insertion that other subsystems carry out. Each step that goes to the network
// takes the watch's stop token, so closing the window cuts it short.
struct InsertionSteps {
    // Downloads the configuration file; false when no answer arrived.
    std::function<bool(QString& text, std::stop_token stop)> downloadConfiguration;
    // Applies the file to the window and returns its synchronisation switch ("ID06=").
    std::function<int(const QString& text)> applyConfiguration;
    // The token's synchronisation with the authority's service, on the calling thread.
    std::function<void(std::stop_token stop)> synchroniseToken;
    // Whether the machine has a network connection.
    std::function<bool()> networkConnected;
    // Starts the update page's automatic check for a newer program in the given download area;
    // left empty, the window's own update page is asked.
    std::function<void(const QString& downloadBase)> startAutomaticUpdateCheck;
    // Reminds the holder of the certificates that end soon; true when they asked for the
    // renewal. Left empty, there is no reminder.
    std::function<bool(const std::vector<TokenCertificate>& certificates)> remindOfExpiry;
    // Opens the renewal as the navigation's renewal item does; left empty, the window's own.
    std::function<void()> openRenewal;

    // The steps of the installed program, for the window that lends them its services.
    static InsertionSteps installed(const WindowServices& services);
};

// What follows each insertion of a token, run once per insertion on the token watch's thread:
// the tree for the token's certificates, the ticker's colours, the remote configuration, the
// synchronisation, the update check and, last, the reminder of certificates that end soon.
class InsertionSequence {
public:
    InsertionSequence(MainWindowState& window, InsertionSteps steps);

    void run(const std::stop_token& stop = {});

private:
    void rebuildTreeForCertificates();
    void configureAndSynchronise(const std::stop_token& stop);
    void remindOfExpiry();

    // The sequence's own binding of the module: the window thread uses the window's binding
    // meanwhile, for the PIN gate.
    TokenContext context_;
    MainWindowState& window_;
    InsertionSteps steps_;
};
