#pragma once

#include "settings/TextSource.h"
#include "token/TokenObjects.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

// Where a certificate of the list stands. Expired is decided at once from the clock; the others
// come from the revocation check, which answers NoIssuer when the issuing authority is unknown.
enum class CertificateState { Checking, NoIssuer, Expired, Good, Revoked, Unknown };

// What a row of the certificates tree is; the page acts on the kind, never on the caption, since
// a common name may read like any caption.
enum class CertificateItemKind {
    CertificateRoot,
    KeyPairRoot,
    Container,
    Certificate,
    PrivateKey,
    PublicKey
};

struct CertificateItem {
    CertificateItemKind kind = CertificateItemKind::CertificateRoot;
    QString text;
    int certificate = -1;  // position in the certificate list (certificate rows and their root)
    std::vector<CertificateItem> children;
};

// The time the validity of certificates is compared with.
using Clock = std::function<QDateTime()>;
Clock systemClock();

namespace CertificateListing {

// Whether now lies within the certificate's validity period; false when it cannot be read.
bool withinValidity(const X509* certificate, const QDateTime& now);
// The state a certificate starts in: Expired outside its validity period, Checking otherwise.
CertificateState initialState(const X509* certificate, const QDateTime& now);

// The common name with its status, "name (status)", or the name alone while the check runs and
// when the issuer is unknown.
QString displayText(const QString& commonName, CertificateState state, const TextSource& texts);

// The tree for the token's objects: for each position 0 to 19, the certificate there with its
// container and the keys in that container; then the public key there, when no certificate is in
// its container, as an unnamed root with its container and keys; then the private key there,
// when neither a certificate nor a public key is in its container. Container names are compared
// byte for byte. states holds one state per certificate.
std::vector<CertificateItem> build(const std::vector<TokenCertificate>& certificates,
                                   const std::vector<QByteArray>& publicKeys,
                                   const std::vector<QByteArray>& privateKeys,
                                   const std::vector<CertificateState>& states,
                                   const TextSource& texts);

}  // namespace CertificateListing
