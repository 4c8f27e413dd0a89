#pragma once

#include "service/CallFrame.h"
#include "service/ServiceRecords.h"
#include "sync/AuthorityPins.h"
#include "sync/WindowServices.h"
#include "sync/WorkItems.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

class TokenContext;

// The token's synchronisation with the authority, once per insertion on the token watch's
// thread: the token's certificates go to the service; the ticker and the extra navigation entry
// come back, with the commands the authority queued for the token, which are carried out and
// reported one by one (and noted in the history), and the work items, which WorkItems takes on.
class Synchronisation {
public:
    using CallFrameInputsSource = std::function<CallFrameInputs(const WindowStateData&)>;

    Synchronisation(const WindowServices& services, CallFrameInputsSource callFrameInputs,
                    AuthorityPins::Unwrap unwrapPin);

    // A removal or a stop in the middle ends the run: a command that did not finish is not
    // reported, and the service lists it again next time.
    void run(const std::stop_token& stop);

private:
    struct Run;

    void applyTicker(const TokenWs::TokenInfo& info);
    void applyMenuLink(const TokenWs::TokenInfo& info);
    // How the command ended; nothing for a word that is no command carried out here.
    std::optional<AuthorityOutcome> carryOut(Run& run, TokenState kind,
                                             const TokenWs::TokenBehavior& command);
    // True once the service has the report.
    bool report(Run& run, TokenState done, std::optional<TextId> success,
                const QString& newUserPin = {});
    void tell(const QString& text, MessageIcon icon) const;

    WindowServices services_;
    CallFrameInputsSource callFrameInputs_;
    AuthorityPins::Unwrap unwrapPin_;
    WorkItems workItems_;
};
