#pragma once

#include <QByteArray>

// The TokenWS operations the client calls. Every one takes a tokenWSRequest and answers a
// tokenWSResponse; they differ in the fields sent and read.
enum class ServiceOperation {
    GetTokenInfo,
    SetStatusInfo,
    GetRequest,
    GetCertificationProfilesAndCAs,
    SendCsr,
    RequestCertificate,
    RequestUnlock,
    GetCustomerInfo,
    SetCustomerInfo,
    GetDigitalCertification,
};

// The operation's name on the wire ("getTokenInfo").
QByteArray operationName(ServiceOperation operation);
// The service namespace, "TokenWS/", the operation's name and "Request".
QByteArray soapAction(const QByteArray& serviceNamespace, ServiceOperation operation);
