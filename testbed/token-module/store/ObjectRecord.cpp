/*
 * Reads and writes typed values in an object's attribute map, where a value is a plain byte
 * string. Numbers have the native width and byte order of CK_ULONG, and a value of the wrong size
 * reads as false or as no number instead of being misread. The plain setters overwrite, while the
 * setDefault ones leave a present value alone, even an empty one.
 */
#include "testbed/token-module/store/ObjectRecord.h"

#include <cstring>

namespace simtoken {

namespace {

constexpr std::uint64_t kObjectHeader = 16;
constexpr std::uint64_t kAttributeHeader = 8;

}  // namespace

const Bytes* ObjectRecord::find(CK_ATTRIBUTE_TYPE type) const {
    const auto it = attributes.find(type);
    return it == attributes.end() ? nullptr : &it->second;
}

bool ObjectRecord::flag(CK_ATTRIBUTE_TYPE type) const {
    const Bytes* value = find(type);
    return value != nullptr && value->size() == sizeof(CK_BBOOL) && (*value)[0] != CK_FALSE;
}

std::optional<CK_ULONG> ObjectRecord::number(CK_ATTRIBUTE_TYPE type) const {
    const Bytes* value = find(type);
    if (value == nullptr || value->size() != sizeof(CK_ULONG)) {
        return std::nullopt;
    }
    CK_ULONG result = 0;
    // memcpy avoids an unaligned read through a cast pointer.
    std::memcpy(&result, value->data(), sizeof result);
    return result;
}

CK_OBJECT_CLASS ObjectRecord::objectClass() const {
    return number(CKA_CLASS).value_or(CK_UNAVAILABLE_INFORMATION);
}

void ObjectRecord::setFlag(CK_ATTRIBUTE_TYPE type, bool value) {
    attributes[type] = Bytes{static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)};
}

void ObjectRecord::setNumber(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    attributes[type] = std::move(bytes);
}

void ObjectRecord::setDefaultFlag(CK_ATTRIBUTE_TYPE type, bool value) {
    if (!has(type)) {
        setFlag(type, value);
    }
}

void ObjectRecord::setDefault(CK_ATTRIBUTE_TYPE type, Bytes value) {
    attributes.try_emplace(type, std::move(value));
}

std::uint64_t ObjectRecord::storageSize() const {
    // An object with a one-byte flag and a five-byte label takes 16 + (8 + 1) + (8 + 5) = 38.
    std::uint64_t size = kObjectHeader;
    for (const auto& [type, value] : attributes) {
        size += kAttributeHeader + value.size();
    }
    return size;
}

}  // namespace simtoken
