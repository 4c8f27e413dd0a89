#pragma once

#include "requests/RequestState.h"
#include "settings/TextSource.h"
#include "ui/Dialogs.h"

#include <functional>
#include <stop_token>

class ServiceCallFrame;
class TokenContext;
struct PreparedRequest;
struct RequestRule;

// How a submission left the form.
struct SubmissionOutcome {
    // The form ends with OK: the request went through, or the service answered a form whose
    // row closes it on any answer.
    bool closeForm = false;
    bool certificateInstalled = false;  // a certificate the authority returned is on the token
    int lastResponseCode = 0;           // the form's new lastResponseCode
};

// What a form calls on its worker thread when the holder confirms. Tests give their own.
using SubmitRequest = std::function<SubmissionOutcome(
    const RequestState& state, const RequestInput& input, const std::stop_token& stop)>;

// The pipeline behind every request form's confirm button: tests the holder's input, builds the
// subject, and either sends a new request (requestCertificate; nothing made on the token) or
// completes a pending one: a key pair made on the token or in software and escrowed, the PKCS#10
// request signed on the token, sendCsr, and the certificate the authority returns installed next
// to its key and reported. Runs on a worker thread; talks to the holder only through Dialogs.
class RequestSubmission {
public:
    // Logs the holder in to the token before a key pair is made; false when they did not.
    using LogIn = std::function<bool(TokenContext&)>;
    // The sealing of private keys between the program and the authority.
    struct KeySealing {
        // Seals a PKCS#8 key (base64) for the authority; empty on failure.
        std::function<QString(const QString&)> forService;
        // Opens what the authority sealed to the client key; empty on failure.
        std::function<QString(const QString&)> withClientKey;
        // With the installed service certificate and client key container.
        static KeySealing installed();
    };

    RequestSubmission(const ServiceCallFrame& frame, Dialogs& dialogs, TextSource texts,
                      LogIn logIn, KeySealing sealing = KeySealing::installed());

    SubmissionOutcome submitRequest(const RequestState& state, RequestInput input,
                                    const std::stop_token& stop) const;

private:
    SubmissionOutcome submitNew(const RequestRule& rule, const RequestState& state,
                                const PreparedRequest& prepared, const std::stop_token& stop) const;
    SubmissionOutcome submitPending(const RequestRule& rule, const RequestState& state,
                                    const PreparedRequest& prepared,
                                    const std::stop_token& stop) const;
    // setStatusInfo for the pending request whose certificate is now on the token.
    void reportInstalled(const RequestState& state, const std::stop_token& stop) const;

    void tell(TextId id, MessageIcon icon) const;
    void tell(const QString& text, MessageIcon icon) const;

    const ServiceCallFrame& frame_;
    Dialogs& dialogs_;
    TextSource texts_;
    LogIn logIn_;
    KeySealing sealing_;
};
