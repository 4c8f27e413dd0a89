#pragma once

#include "token/TokenContext.h"

#include <QByteArray>

#include <utility>
#include <vector>

// An attribute template whose values live as long as the template. They may be key material, so
// they are wiped when it goes.
class AttributeTemplate {
public:
    AttributeTemplate() = default;
    AttributeTemplate(const AttributeTemplate&) = delete;
    AttributeTemplate& operator=(const AttributeTemplate&) = delete;
    ~AttributeTemplate();

    AttributeTemplate& bytes(CK_ATTRIBUTE_TYPE type, QByteArrayView value);
    AttributeTemplate& flag(CK_ATTRIBUTE_TYPE type, bool value);
    AttributeTemplate& number(CK_ATTRIBUTE_TYPE type, CK_ULONG value);

    // Valid until the template changes.
    std::vector<CK_ATTRIBUTE>& attributes();

private:
    std::vector<std::pair<CK_ATTRIBUTE_TYPE, QByteArray>> entries_;
    std::vector<CK_ATTRIBUTE> attributes_;
};

// How a search of the token's objects ended.
enum class SearchEnd {
    Complete,    // the module had no more objects
    Stopped,     // the visitor asked to stop
    InitFailed,  // C_FindObjectsInit failed
    FindFailed,  // C_FindObjects failed
};

namespace ObjectSearch {

// An attribute value larger than this is not something a token stores: it is not read.
constexpr CK_ULONG kMaxAttributeLength = 1 << 20;

// Finds the objects of the context's session that match the template, one handle at a time,
// and hands each to visit(handle), which answers whether to go on. The session is the caller's
// for the whole search, so another thread's search cannot interleave with it.
template <typename Visit>
SearchEnd forEach(TokenContext& context, AttributeTemplate& match, Visit&& visit) {
    const TokenContext::SessionLock session = context.lockSession();
    auto& attributes = match.attributes();
    if (context.call([&](CK_FUNCTION_LIST& f) {
            return f.C_FindObjectsInit(context.session(), attributes.data(),
                                       CK_ULONG(attributes.size()));
        }) != CKR_OK) {
        return SearchEnd::InitFailed;
    }
    SearchEnd end = SearchEnd::Complete;
    for (;;) {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        if (context.call([&](CK_FUNCTION_LIST& f) {
                return f.C_FindObjects(context.session(), &object, 1, &found);
            }) != CKR_OK) {
            end = SearchEnd::FindFailed;
            break;
        }
        if (found == 0) {
            break;
        }
        if (!visit(object)) {
            end = SearchEnd::Stopped;
            break;
        }
    }
    context.call([&](CK_FUNCTION_LIST& f) { return f.C_FindObjectsFinal(context.session()); });
    return end;
}

// The first object that matches the template; CK_INVALID_HANDLE when there is none.
CK_OBJECT_HANDLE findFirst(TokenContext& context, AttributeTemplate& match);

// One attribute value: a length query, then the value. False when the object lacks it or it is
// longer than kMaxAttributeLength.
bool readAttribute(TokenContext& context, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                   QByteArray& value);

// Several attribute values in one length query and one read. False when any of them is missing
// or too long.
bool readAttributes(TokenContext& context, CK_OBJECT_HANDLE object,
                    const std::vector<CK_ATTRIBUTE_TYPE>& types, std::vector<QByteArray>& values);

}  // namespace ObjectSearch
