#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>

// The certificates a server's chain is checked against: the system's trust store plus the
// deployment's CA file. Reading the system store costs tens of milliseconds, more than the rest of
// a call on a near network, so each combination is read once and then shared by the TLS contexts
// of all calls (OpenSSL locks a store that several contexts use). A CA file that changes on disk
// is read again; the stores are freed when the process ends.
namespace TrustStore {

struct StoreRelease {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
// One reference to a store; the store lives while any reference does.
using Store = std::unique_ptr<X509_STORE, StoreRelease>;

// The store for this CA file (empty: the system's alone); nothing when the file cannot be read,
// which is then tried again on the next call.
Store shared(const std::string& caFile);

}  // namespace TrustStore
