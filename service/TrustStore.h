#pragma once

#include <openssl/x509.h>

#include <string>

// The certificates a server's chain is checked against: the system's trust store plus the
// deployment's CA file. Reading the system store costs tens of milliseconds, more than the rest of
// a call on a near network, so each combination is read once per process and then shared by the
// TLS contexts of all calls (OpenSSL locks a store that several contexts use).
namespace TrustStore {

// The store for this CA file (empty: the system's alone), owned by the process; nothing when the
// file cannot be read, which is then tried again on the next call.
X509_STORE* shared(const std::string& caFile);

}  // namespace TrustStore
