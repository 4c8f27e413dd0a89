#pragma once

#include "token/TokenContext.h"
#include "ui/MainWindowState.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// The window operations of a token's arrival and departure. Like every MainWindowState
// operation, each is carried out on the window thread and returns when it is done.
class TokenWatchWindow : public MainWindowState {
public:
    // The tree is enabled, the token is present and its serial number known.
    virtual void tokenArrived(const QString& serialNumber) = 0;
    // An open form is cancelled, the login forgotten, the tree disabled and the home page shown.
    virtual void tokenLeft() = 0;
};

// Watches the token slots of the vendor module without ever blocking in it, and brings the
// window into line with each insertion and removal. run() is the body of the watch thread.
class TokenWatch {
public:
    static constexpr std::chrono::milliseconds kPollInterval{2000};

    // insertionSequence runs after each insertion the module reports (not for a token already
    // present at start).
    TokenWatch(TokenWatchWindow& window, std::function<void()> insertionSequence,
               std::chrono::milliseconds pollInterval = kPollInterval);

    // 1 when the module cannot be bound, 0 once a stop was asked for.
    int run();
    // Ends run() at its next check; wakes it from its pause at once.
    void requestStop();

private:
    bool running() const;
    // Pauses between two polls; false when a stop was asked for meanwhile.
    bool pause();
    // Reads the token in the slot; the serial number when there is one.
    bool readToken(unsigned long slot, QString& serialNumber);
    void handleEvent(unsigned long slot);

    // The thread's own binding of the module: the window thread binds and rebinds its own
    // context meanwhile, which must not pull the module's functions from under a poll.
    TokenContext context_;
    TokenWatchWindow& window_;
    std::function<void()> insertionSequence_;
    std::chrono::milliseconds pollInterval_;
    bool present_ = false;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
};
