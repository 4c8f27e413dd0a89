#pragma once

#include "service/ServiceRecords.h"

#include <QString>

#include <openssl/x509.h>

// How the synchronisation describes a certificate of the token to the service.
namespace CertificateReport {

// The certificate as a certificateRequest entry: its DER in base64 on one line, its serial
// number in lower-case hexadecimal, and its subject as normalisedSubject gives it.
TokenWs::CertificateRequest describe(const X509* certificate);

// The subject in the service's spelling: the platform's reversed X.500 text, then, in this order,
// every "\"\"" by "\"", "\"," by ",", "=\"" by "=", "S=" by "ST=", "Phone=" by
// "telephoneNumber=" and "OID.0.9.2342.19200300.100.1.1" by "0.9.2342.19200300.100.1.1".
QString normalisedSubject(const QString& platformText);

}  // namespace CertificateReport
