#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The home page's server may carry a certificate of the deployment's own CA (the CA file of the
// deployment settings), which the program trusts for its service and download area but the
// embedded browser's store does not know. Such a certificate is accepted when it verifies fully,
// host name and dates included, against the system's trust store plus that file: the same trust
// the program's own downloads have.
namespace BrowserCertificates {

// chain: the server's certificates in DER, its own first; host: the host name or IP address of
// the address asked for.
bool deploymentTrusts(const QList<QByteArray>& chain, const QString& host, const QString& caFile);

}  // namespace BrowserCertificates
