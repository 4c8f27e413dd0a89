// TokenWS answers as they come off the connection (status line, headers, body), read by the
// client's own reader with the limits of a real call.
#include "service/TokenWsClient.h"

#include <cstddef>
#include <cstdint>

namespace {

// The answer's body element decides which operation it is read for, so mutations of any corpus
// entry exercise that operation's records; other inputs are read as getTokenInfo answers.
ServiceOperation operationOf(const QByteArray& answer) {
    const ServiceOperation operations[] = {
        ServiceOperation::SetStatusInfo,
        ServiceOperation::GetRequest,
        ServiceOperation::GetCertificationProfilesAndCAs,
        ServiceOperation::SendCsr,
        ServiceOperation::RequestCertificate,
        ServiceOperation::RequestUnlock,
        ServiceOperation::GetCustomerInfo,
        ServiceOperation::SetCustomerInfo,
        ServiceOperation::GetDigitalCertification,
    };
    for (ServiceOperation operation : operations) {
        if (answer.contains(operationName(operation) + "Response")) {
            return operation;
        }
    }
    return ServiceOperation::GetTokenInfo;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray answer(reinterpret_cast<const char*>(data), qsizetype(size));
    TokenWsClient::readAnswer(operationOf(answer), "http://tokenws.norvane.test/", answer);
    return 0;
}
