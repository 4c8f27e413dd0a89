#pragma once

#include "requests/RequestState.h"
#include "service/ServiceOperation.h"
#include "service/ServiceRecords.h"
#include "settings/TextId.h"
#include "ui/Dialogs.h"

#include <QString>

#include <optional>

// What each form sends, by form and mode: the operation, the type word and which of the
// request's fields are filled. One table for the four forms, so a form differs from the others
// only by its row.
struct RequestRule {
    RequestForm form;
    bool pendingMode;
    ServiceOperation operation;  // requestCertificate for new requests, sendCsr for pending ones
    const char* type;
    bool subjectBuilt;    // built from the form's fields; otherwise the replaced certificate's
    bool chosenProfile;   // a new request sends the profile the holder chose
    bool pendingProfile;  // a pending request sends back the profile it came with
    bool contacts;        // phoneContract and emailContract of the pending request
    bool oldSerial;       // the serial number of the certificate the request replaces
    bool caName;          // the authority of the form's catalogue
    bool readsFields;     // the holder's fields are tested and make the subject
    // The compensation prompt: the holder's PIN comes with the input, and the certificate it
    // replaces is looked up on the token when the holder confirms.
    bool ownPin;
    // Any answer of the service ends the form, a refusal or no answer too: the form cannot
    // change what it sends, so another try would only be refused again.
    bool closesOnAnswer;
    TextId unreachable;  // told when the service cannot be reached
    MessageIcon unreachableIcon;
    std::optional<TextId> sent;  // told when a new request went through
};

// The row of a form in a mode; null for a combination no form offers.
const RequestRule* requestRule(RequestForm form, bool pendingMode);

// The holder's values once tested, with the subject built in both forms.
struct PreparedRequest {
    RequestInput input;
    QString encoderSubject;  // for the PKCS#10 request
    QString serviceSubject;  // the subjectDn sent
};

// Tests and tidies what the holder entered: spaces go from the identifier numbers, the phone and
// the contact phone; an empty required field (text 241) or a contact e-mail that does not begin
// with a letter (text 185) refuses the request.
struct PreparedOrRefused {
    std::optional<PreparedRequest> request;
    TextId refusal = TextId::RequiredFieldEmpty;
};
PreparedOrRefused prepareRequest(const RequestRule& rule, RequestInput input);

// The certificateRequest a form sends. csr and sealedKey are those of a pending request (the
// sealed key only when its key pair is escrowed).
TokenWs::CertificateRequest requestRecord(const RequestRule& rule, const RequestState& state,
                                          const PreparedRequest& prepared, const QString& csr,
                                          const QString& sealedKey);
