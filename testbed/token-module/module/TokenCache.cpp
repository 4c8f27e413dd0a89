/*
 * Serves token records from memory and rereads a token file only when its identity differs from
 * the cached one. current loads on demand, replace installs a record the module has just written
 * without reading it back, and privateKey builds keys lazily inside the same entry. The creation
 * id and the object ids decide which built keys outlive a change of the record.
 */
#include "testbed/token-module/module/TokenCache.h"

#include <cstdio>

namespace simtoken {

void TokenCache::stop() {
    store_ = nullptr;
    entries_.clear();
}

const TokenRecord* TokenCache::current(const std::string& serial) {
    if (store_ == nullptr) {
        return nullptr;
    }
    auto [it, added] = entries_.try_emplace(serial);
    Entry& entry = it->second;
    if (added || identityOf(store_->tokenFile(serial)) != entry.identity) {
        load(serial, entry);
    }
    return entry.readable ? &entry.token : nullptr;
}

void TokenCache::replace(const std::string& serial, Store::TokenAfter&& after) {
    Entry& entry = entries_[serial];
    const std::uint64_t previousCreation = entry.token.creationId;
    entry.identity = after.identity;
    entry.token = std::move(after.token);
    entry.readable = true;
    dropStaleKeys(entry, previousCreation);
}

// A failed build is stored as null too, so an unusable object is not tried again until its key
// entry is dropped. The map keeps the key; the caller only borrows the pointer.
EVP_PKEY* TokenCache::privateKey(const std::string& serial, const ObjectRecord& object) {
    Entry& entry = entries_[serial];
    auto it = entry.keys.find(object.id);
    if (it == entry.keys.end()) {
        it = entry.keys.emplace(object.id, rsaPrivateKeyOf(object)).first;
    }
    return it->second.get();
}

void TokenCache::load(const std::string& serial, Entry& entry) {
    // Saved first because readToken is handed the entry's own identity to fill in, and the damaged
    // case needs the old one to tell a new version from one already reported.
    const std::uint64_t previousCreation = entry.token.creationId;
    const FileIdentity previousIdentity = entry.identity;
    const bool wasReadable = entry.readable;
    TokenRecord token;
    std::string error;
    switch (store_->readToken(serial, token, entry.identity, error)) {
        case Store::TokenState::Read:
            entry.token = std::move(token);
            entry.readable = true;
            dropStaleKeys(entry, previousCreation);
            return;
        case Store::TokenState::Damaged:
            if (wasReadable || previousIdentity != entry.identity) {
                std::fprintf(stderr, "norvane-tokensim module: %s; the token counts as absent\n",
                             error.c_str());
            }
            break;
        case Store::TokenState::Missing:
            break;
    }
    entry.readable = false;
    entry.token = TokenRecord();
    entry.keys.clear();
}

void TokenCache::dropStaleKeys(Entry& entry, std::uint64_t previousCreation) {
    // Under a different creation id the same object id may name another object, so no key is kept.
    if (entry.token.creationId != previousCreation) {
        entry.keys.clear();
        return;
    }
    for (auto it = entry.keys.begin(); it != entry.keys.end();) {
        it = entry.token.findObject(it->first) == nullptr ? entry.keys.erase(it) : std::next(it);
    }
}

}  // namespace simtoken
