/*
 * Hands out one shared OpenSSL store per CA file path, from a map that lives as long as the
 * process. Each call stats the file first, and a stamp that differs from the cached one leads to a
 * fresh load that replaces the old store. One mutex covers both the map and the loading.
 */
#include "service/TrustStore.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>

namespace {

// What tells a rewritten or replaced file from the one that was read.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    // The change time also moves when a rewrite keeps the size and sets the modification time
    // back.
    long long changedSeconds = 0;
    long changedNanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const std::string& path) {
    if (path.empty()) {
        return FileStamp{};
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileStamp{info.st_dev,         info.st_ino,          info.st_size,
                     info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
                     info.st_ctim.tv_nsec};
}

TrustStore::Store load(const std::string& caFile) {
    TrustStore::Store store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1 ||
        (!caFile.empty() && X509_STORE_load_file(store.get(), caFile.c_str()) != 1)) {
        return nullptr;
    }
    return store;
}

struct Cached {
    FileStamp stamp;
    TrustStore::Store store;
};

}  // namespace

namespace TrustStore {

Store shared(const std::string& caFile) {
    static std::mutex mutex;
    static std::map<std::string, Cached> stores;
    // Taken before the load: a file replaced between the two steps is cached under its older
    // stamp, so the next call sees a difference and reads it again.
    const std::optional<FileStamp> stamp = stampOf(caFile);
    if (!stamp) {
        return nullptr;
    }
    std::lock_guard lock(mutex);
    auto found = stores.find(caFile);
    if (found == stores.end() || found->second.stamp != *stamp) {
        Store fresh = load(caFile);
        if (!fresh) {
            stores.erase(caFile);
            return nullptr;
        }
        found = stores.insert_or_assign(caFile, Cached{*stamp, std::move(fresh)}).first;
    }
    X509_STORE* store = found->second.store.get();
    // The map keeps its own reference, so a later reload or erase leaves this caller's store
    // alive.
    X509_STORE_up_ref(store);
    return Store(store);
}

}  // namespace TrustStore
