#pragma once

#include "service/ServiceRecords.h"

#include "soapH.h"

// Copies between the plain records and the generated ones. A written record is allocated in the
// given context and dies with it; a read record is copied out whole.
namespace WireRecords {

ns1__tokenWSRequest* toWire(struct soap* soap, const TokenWs::TokenWSRequest& request);
TokenWs::TokenWSResponse fromWire(const ns1__tokenWSResponse& response);

}  // namespace WireRecords
