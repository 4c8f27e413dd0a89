#include "requests/RequestSubmission.h"

#include <utility>

// Stand-in until the pipeline lands: every submission ends without sending anything.

RequestSubmission::RequestSubmission(const ServiceCallFrame& frame, Dialogs& dialogs,
                                     TextSource texts)
    : frame_(frame), dialogs_(dialogs), texts_(std::move(texts)) {}

SubmissionOutcome RequestSubmission::submitRequest(const RequestState& state, RequestInput input,
                                                   const std::stop_token& stop) const {
    return state.pendingMode ? submitPending(state, input, stop) : submitNew(state, input, stop);
}

SubmissionOutcome RequestSubmission::submitNew(const RequestState&, const RequestInput&,
                                               const std::stop_token&) const {
    return {};
}

SubmissionOutcome RequestSubmission::submitPending(const RequestState&, const RequestInput&,
                                                   const std::stop_token&) const {
    return {};
}
