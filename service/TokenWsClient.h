#pragma once

#include "service/ServiceOperation.h"
#include "service/ServiceRecords.h"
#include "service/TransportSettings.h"

#include <optional>

struct CallResult {
    // The runtime's code: 0 when the exchange succeeded and the answer was read; anything else is
    // a failure of the transport, of TLS or of the answer (a fault, an HTTP status other than
    // 200, a broken body, a "return" without responseCode, a text or date that is not what XML
    // allows), or a stop.
    int error = 0;
    // The answer's "return", copied out of the call; empty when the answer had none.
    std::optional<TokenWs::TokenWSResponse> response;

    bool transportFailed() const { return error != 0; }
};

// One TokenWS exchange: a fresh context and connection per call, TLS 1.2 or newer with the server
// certificate and host name verified, the limits of the settings, and nothing sent unless the
// endpoint is a plain https address. Safe to call from any thread.
namespace TokenWsClient {

CallResult call(const TransportSettings& settings, ServiceOperation operation,
                const TokenWs::TokenWSRequest& request);

// Reads an operation's HTTP answer (status line, headers and body) from memory, exactly as a call
// reads it from the connection.
CallResult readAnswer(ServiceOperation operation, const QByteArray& serviceNamespace,
                      const QByteArray& answer, const TransportLimits& limits = {});

}  // namespace TokenWsClient
