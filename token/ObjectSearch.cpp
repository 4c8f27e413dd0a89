/*
 * Builds PKCS#11 attribute templates that own and wipe their values, and uses the module to find
 * objects and read their attributes. AttributeTemplate gathers copies of the values and turns them
 * into a CK_ATTRIBUTE list when attributes() is called. That list points into the template, so the
 * template must outlive the call that uses it. Reading goes through readAttributes, which asks for
 * the lengths, allocates buffers and reads again under one session lock; readAttribute is the case
 * of a single type.
 */
#include "token/ObjectSearch.h"

#include "platform/Secret.h"

#include <algorithm>

AttributeTemplate::~AttributeTemplate() {
    for (auto& [type, value] : entries_) {
        wipeBytes(value);
    }
}

// Adding a type twice keeps both entries. The pointer list is dropped because it would lack the
// new entry; attributes() builds it afresh.
AttributeTemplate& AttributeTemplate::bytes(CK_ATTRIBUTE_TYPE type, QByteArrayView value) {
    // A buffer of its own, so that the wipe reaches it.
    entries_.push_back({type, QByteArray(value.data(), value.size())});
    attributes_.clear();
    return *this;
}

AttributeTemplate& AttributeTemplate::flag(CK_ATTRIBUTE_TYPE type, bool value) {
    // The address of this local can be passed on because bytes() copies the value before it
    // returns.
    const CK_BBOOL b = value ? CK_TRUE : CK_FALSE;
    return bytes(type, QByteArrayView(reinterpret_cast<const char*>(&b), sizeof b));
}

AttributeTemplate& AttributeTemplate::number(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    return bytes(type, QByteArrayView(reinterpret_cast<const char*>(&value), sizeof value));
}

std::vector<CK_ATTRIBUTE>& AttributeTemplate::attributes() {
    attributes_.clear();
    for (auto& [type, value] : entries_) {
        attributes_.push_back({type, value.data(), CK_ULONG(value.size())});
    }
    return attributes_;
}

namespace {

// A module without the vendor extension does not know the container-name attribute: it answers
// CKR_ATTRIBUTE_TYPE_INVALID and marks that one unavailable, and the object simply has no
// container. Any other attribute missing still fails the read.
bool answered(CK_RV rv, const std::vector<CK_ATTRIBUTE>& attributes) {
    if (rv == CKR_OK) {
        return true;
    }
    return rv == CKR_ATTRIBUTE_TYPE_INVALID &&
           std::all_of(attributes.begin(), attributes.end(), [](const CK_ATTRIBUTE& attribute) {
               return attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION ||
                      attribute.type == CKA_CONTAINER_NAME;
           });
}

}  // namespace

namespace ObjectSearch {

CK_OBJECT_HANDLE findFirst(TokenContext& context, AttributeTemplate& match) {
    CK_OBJECT_HANDLE first = CK_INVALID_HANDLE;
    // Returning false ends the search at the first match, and forEach still closes it. Its result
    // is not looked at, so a failed search gives CK_INVALID_HANDLE just as an empty one does.
    forEach(context, match, [&](CK_OBJECT_HANDLE object) {
        first = object;
        return false;
    });
    return first;
}

bool readAttribute(TokenContext& context, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                   QByteArray& value) {
    std::vector<QByteArray> values;
    if (!readAttributes(context, object, {type}, values)) {
        return false;
    }
    value = std::move(values.front());
    return true;
}

bool readAttributes(TokenContext& context, CK_OBJECT_HANDLE object,
                    const std::vector<CK_ATTRIBUTE_TYPE>& types, std::vector<QByteArray>& values) {
    std::vector<CK_ATTRIBUTE> attributes(types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        // A null pValue makes the module report the length instead of copying the value.
        attributes[i] = {types[i], nullptr, 0};
    }
    const CK_ULONG count = CK_ULONG(attributes.size());
    const TokenContext::SessionLock session = context.lockSession();
    const auto read = [&] {
        const CK_RV rv = context.call([&](CK_FUNCTION_LIST& f) {
            return f.C_GetAttributeValue(context.session(), object, attributes.data(), count);
        });
        return answered(rv, attributes);
    };
    if (!read()) {
        return false;
    }
    // Sized before the buffers' addresses are taken: the module writes through those pointers in
    // the second read, so values must not change until then.
    values.assign(types.size(), QByteArray());
    for (size_t i = 0; i < types.size(); ++i) {
        if (attributes[i].ulValueLen == CK_UNAVAILABLE_INFORMATION &&
            attributes[i].type == CKA_CONTAINER_NAME) {
            attributes[i].ulValueLen = 0;  // a standard module's object: no container
            continue;
        }
        // CK_UNAVAILABLE_INFORMATION is larger than any cap as well.
        if (attributes[i].ulValueLen > kMaxAttributeLength) {
            return false;
        }
        values[i] = QByteArray(qsizetype(attributes[i].ulValueLen), '\0');
        attributes[i].pValue = values[i].data();
    }
    if (!read()) {
        return false;
    }
    // The second read may report less than the first: 256 bytes queried and 250 delivered leave
    // 250. A container name the module does not know is marked unavailable again, and the minimum
    // with its empty buffer keeps it at 0.
    for (size_t i = 0; i < types.size(); ++i) {
        values[i].truncate(
            qsizetype(std::min(attributes[i].ulValueLen, CK_ULONG(values[i].size()))));
    }
    return true;
}

}  // namespace ObjectSearch
