#pragma once

#include "service/ServiceRecords.h"

#include "soapH.h"

#include <optional>

// Copies between the plain records and the generated ones. A written record is allocated in the
// given context and dies with it; a read record is copied out whole.
namespace WireRecords {

// Texts lose what XML cannot carry (see WireText.cpp); here that is unpaired surrogates, which
// would otherwise go out as "?".
ns1__tokenWSRequest* toWire(struct soap* soap, const TokenWs::TokenWSRequest& request);
// Nothing when the answer leaves out its required responseCode: whether the service carried the
// operation out is then unknown.
std::optional<TokenWs::TokenWSResponse> fromWire(const ns1__tokenWSResponse& response);

}  // namespace WireRecords
