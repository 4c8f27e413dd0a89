#pragma once

#include "testbed/token-module/store/KeyMaterial.h"
#include "testbed/token-module/store/Store.h"

#include <map>
#include <string>

namespace simtoken {

// The module's copy of each token file, read again only when the file changed, and the OpenSSL
// keys made from its private key objects, made once per object.
class TokenCache {
public:
    void start(Store& store) { store_ = &store; }
    void stop();

    // The token as it is stored now; null when its file is missing or damaged (a damaged file
    // is reported once on standard error). Valid until the next call.
    const TokenRecord* current(const std::string& serial);
    // Takes over what the module itself just wrote.
    void replace(const std::string& serial, Store::TokenAfter&& after);
    // The OpenSSL key of a private key object of the token; null when it is not usable.
    EVP_PKEY* privateKey(const std::string& serial, const ObjectRecord& object);

private:
    struct Entry {
        FileIdentity identity;
        bool readable = false;
        TokenRecord token;
        std::map<std::uint64_t, EvpKey> keys;
    };

    void load(const std::string& serial, Entry& entry);
    static void dropStaleKeys(Entry& entry, std::uint64_t previousCreation);

    Store* store_ = nullptr;
    std::map<std::string, Entry> entries_;
};

}  // namespace simtoken
