#include "service/TrustStore.h"

#include <map>
#include <mutex>

namespace TrustStore {

X509_STORE* shared(const std::string& caFile) {
    static std::mutex mutex;
    static std::map<std::string, X509_STORE*> stores;
    std::lock_guard lock(mutex);
    if (auto found = stores.find(caFile); found != stores.end()) {
        return found->second;
    }
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr || X509_STORE_set_default_paths(store) != 1 ||
        (!caFile.empty() && X509_STORE_load_file(store, caFile.c_str()) != 1)) {
        X509_STORE_free(store);
        return nullptr;
    }
    stores.emplace(caFile, store);
    return store;
}

}  // namespace TrustStore
