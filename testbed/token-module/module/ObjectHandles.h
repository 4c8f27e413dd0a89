#pragma once

#include <p11-kit/pkcs11.h>

#include <compare>
#include <cstdint>
#include <map>
#include <string>

namespace simtoken {

// Names one object for the module: a token object by its token and id, a session object by
// its own id.
struct ObjectKey {
    std::string serial;
    std::uint64_t creationId = 0;
    std::uint64_t objectId = 0;
    bool sessionObject = false;

    auto operator<=>(const ObjectKey&) const = default;
};

// The object handles of the process: one stable handle per object for as long as the module
// stays initialised.
class ObjectHandles {
public:
    CK_OBJECT_HANDLE handleOf(const ObjectKey& key);
    // Null for a handle that names nothing.
    const ObjectKey* keyOf(CK_OBJECT_HANDLE handle) const;
    void forget(CK_OBJECT_HANDLE handle);
    void forget(const ObjectKey& key);
    void clear();

private:
    std::map<ObjectKey, CK_OBJECT_HANDLE> handles_;
    std::map<CK_OBJECT_HANDLE, ObjectKey> keys_;
    CK_OBJECT_HANDLE next_ = 1;
};

}  // namespace simtoken
