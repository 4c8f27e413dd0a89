#pragma once

#include "testbed/token-module/store/Bytes.h"

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <map>
#include <optional>

namespace simtoken {

// One PKCS#11 object as the token keeps it: its attributes, byte for byte as a caller reads them
// (flags one byte, numbers a native CK_ULONG), and a number unique on its token that never
// comes back after the object is gone.
struct ObjectRecord {
    std::uint64_t id = 0;
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;

    const Bytes* find(CK_ATTRIBUTE_TYPE type) const;
    bool has(CK_ATTRIBUTE_TYPE type) const { return attributes.count(type) != 0; }
    // False when the attribute is missing.
    bool flag(CK_ATTRIBUTE_TYPE type) const;
    std::optional<CK_ULONG> number(CK_ATTRIBUTE_TYPE type) const;
    CK_OBJECT_CLASS objectClass() const;

    void set(CK_ATTRIBUTE_TYPE type, Bytes value) { attributes[type] = std::move(value); }
    void setFlag(CK_ATTRIBUTE_TYPE type, bool value);
    void setNumber(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    // Sets the attribute only when it is not there yet.
    void setDefaultFlag(CK_ATTRIBUTE_TYPE type, bool value);
    void setDefault(CK_ATTRIBUTE_TYPE type, Bytes value);

    // Bytes of token memory the object takes: its values plus a small header per attribute.
    std::uint64_t storageSize() const;

    bool operator==(const ObjectRecord&) const = default;
};

}  // namespace simtoken
