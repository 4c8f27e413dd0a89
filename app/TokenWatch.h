#pragma once

#include "platform/Worker.h"
#include "token/TokenContext.h"
#include "ui/MainWindowState.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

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
// window into line with each insertion and removal. It runs on a worker of its own from start()
// until stop() or the program's shut-down.
class TokenWatch {
public:
    static constexpr std::chrono::milliseconds kPollInterval{2000};
    // The work that follows an insertion; it hands the stop token to every transfer it makes.
    using InsertionSequence = std::function<void(std::stop_token)>;

    // insertionSequence runs after each insertion the module reports (not for a token already
    // present at start), on a worker of its own while the watch goes on: the token's removal
    // stops it, ends the forms it has open, and is handled before the next insertion.
    TokenWatch(TokenWatchWindow& window, InsertionSequence insertionSequence,
               std::chrono::milliseconds pollInterval = kPollInterval);
    ~TokenWatch();

    void start();
    // Asks the watch to stop, wakes it from its pause and cuts a running transfer short; returns
    // at once.
    void requestStop();
    bool finished() const { return worker_.finished(); }
    // Waits for the end of the watch; false when the time ran out first.
    bool wait(std::chrono::milliseconds timeout) { return worker_.wait(timeout); }
    // 1 when the module could not be bound, 0 once the watch ended after a stop request; -1
    // while it runs.
    int result() const { return result_; }
    // Whether the watch has looked at the readers once: a token inserted from then on is an
    // insertion, one inserted before counts as present at start.
    bool watching() const { return watching_; }

private:
    int run(std::stop_token stop);
    // Pauses between two polls; false when a stop was asked for meanwhile.
    bool pause(const std::stop_token& stop);
    // Reads the token in the slot; the serial number when there is one.
    bool readToken(unsigned long slot, QString& serialNumber);
    void handleEvent(unsigned long slot);
    // Asks the running insertion sequence, if any, to stop, and waits for its end.
    void endSequence();

    // The watch's own binding of the module: the window binds and rebinds its own context
    // meanwhile, which must not pull the module's functions from under a poll.
    TokenContext context_;
    TokenWatchWindow& window_;
    InsertionSequence insertionSequence_;
    std::chrono::milliseconds pollInterval_;
    bool present_ = false;
    std::atomic<int> result_{-1};
    std::atomic<bool> watching_{false};
    std::unique_ptr<Worker> sequence_;
    Worker worker_;  // last: it stops before the members it uses go
};
