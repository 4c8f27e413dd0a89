/*
 * Maps each operation to its wire name and builds the SOAP action from that name.
 */
#include "service/ServiceOperation.h"

QByteArray operationName(ServiceOperation operation) {
    // There is no default case, so a compiler that checks switches over enums can report an
    // enumerator added without a name.
    switch (operation) {
        case ServiceOperation::GetTokenInfo:
            return QByteArrayLiteral("getTokenInfo");
        case ServiceOperation::SetStatusInfo:
            return QByteArrayLiteral("setStatusInfo");
        case ServiceOperation::GetRequest:
            return QByteArrayLiteral("getRequest");
        case ServiceOperation::GetCertificationProfilesAndCAs:
            return QByteArrayLiteral("getCertificationProfilesAndCAs");
        case ServiceOperation::SendCsr:
            return QByteArrayLiteral("sendCsr");
        case ServiceOperation::RequestCertificate:
            return QByteArrayLiteral("requestCertificate");
        case ServiceOperation::RequestUnlock:
            return QByteArrayLiteral("requestUnlock");
        case ServiceOperation::GetCustomerInfo:
            return QByteArrayLiteral("getCustomerInfo");
        case ServiceOperation::SetCustomerInfo:
            return QByteArrayLiteral("setCustomerInfo");
        case ServiceOperation::GetDigitalCertification:
            return QByteArrayLiteral("getDigitalCertification");
    }
    // Reached only by a value outside the enumerators; soapAction then has nothing between
    // "TokenWS/" and "Request".
    return {};
}

QByteArray soapAction(const QByteArray& serviceNamespace, ServiceOperation operation) {
    // Nothing is inserted after the namespace, so a separator has to come with it: "ns/" and
    // GetRequest give "ns/TokenWS/getRequestRequest".
    return serviceNamespace + "TokenWS/" + operationName(operation) + "Request";
}
