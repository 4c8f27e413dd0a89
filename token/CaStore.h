#pragma once

#include "crypto/OpenSslHandles.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The certificate authorities the program knows, where the certificates page looks for the issuer
// of a token's certificate: the system's trust store (looked up by name, nothing read ahead) and
// the authority's own CA certificates of the installation. Lookups may run on several threads at
// once.
class CaStore {
public:
    // The authorities of the PEM files given (every certificate in each) and, when asked, the
    // system's trust store. A file that cannot be read adds nothing.
    CaStore(const QStringList& files, bool withSystemStore);
    // The system's store and the installation's CA file.
    static std::shared_ptr<const CaStore> installed();

    // The authority whose subject is the certificate's issuer name and whose key verifies the
    // certificate's signature; null when none is known.
    X509Ptr findIssuer(const X509* certificate) const;
    // The certificate, its issuer, that one's issuer and so on, as far as the store knows them;
    // ends at a self-signed authority.
    std::vector<X509Ptr> chain(const X509* certificate) const;

private:
    X509StorePtr store_;
};
