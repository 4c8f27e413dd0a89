#pragma once

#include "requests/RequestState.h"
#include "settings/TextSource.h"

#include <functional>
#include <stop_token>

class Dialogs;
class ServiceCallFrame;

// How a submission left the form.
struct SubmissionOutcome {
    bool closeForm = false;              // the request went through: the form ends with OK
    bool certificateInstalled = false;   // a certificate the authority returned is on the token
    int lastResponseCode = 0;            // the form's new lastResponseCode
};

// What a form calls on its worker thread when the holder confirms. Tests give their own.
using SubmitRequest = std::function<SubmissionOutcome(const RequestState& state,
                                                      const RequestInput& input,
                                                      const std::stop_token& stop)>;

// The pipeline behind every request form's confirm button: tests the holder's input, builds the
// subject, and either sends a new request (requestCertificate; nothing made on the token) or
// completes a pending one: a key pair made on the token or in software and escrowed, the PKCS#10
// request signed on the token, sendCsr, and the certificate the authority returns installed next
// to its key and reported. Runs on a worker thread; talks to the holder only through Dialogs.
class RequestSubmission {
public:
    RequestSubmission(const ServiceCallFrame& frame, Dialogs& dialogs, TextSource texts);

    SubmissionOutcome submitRequest(const RequestState& state, RequestInput input,
                                    const std::stop_token& stop) const;

private:
    SubmissionOutcome submitNew(const RequestState& state, const RequestInput& input,
                                const std::stop_token& stop) const;
    SubmissionOutcome submitPending(const RequestState& state, const RequestInput& input,
                                    const std::stop_token& stop) const;

    const ServiceCallFrame& frame_;
    Dialogs& dialogs_;
    TextSource texts_;
};
