#include "token/TokenObjects.h"

#include <functional>

namespace {

// An attribute value larger than this is not something the token stores; refuse to allocate it.
constexpr CK_ULONG kMaxAttributeLength = 1 << 20;

using AttributeValues = std::vector<QByteArray>;

// Reads the given attributes of one object: a length query, then the values. Any failure, an
// attribute the object lacks among them, ends the caller's search.
bool readAttributes(TokenContext& context, CK_OBJECT_HANDLE object,
                    const std::vector<CK_ATTRIBUTE_TYPE>& types, AttributeValues& values) {
    std::vector<CK_ATTRIBUTE> attributes(types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        attributes[i] = {types[i], nullptr, 0};
    }
    const CK_ULONG count = CK_ULONG(attributes.size());
    if (context.call([&](CK_FUNCTION_LIST& f) {
            return f.C_GetAttributeValue(context.session(), object, attributes.data(), count);
        }) != CKR_OK) {
        return false;
    }
    values.assign(types.size(), QByteArray());
    for (size_t i = 0; i < types.size(); ++i) {
        if (attributes[i].ulValueLen > kMaxAttributeLength) {
            return false;
        }
        values[i] = QByteArray(int(attributes[i].ulValueLen), '\0');
        attributes[i].pValue = values[i].data();
    }
    return context.call([&](CK_FUNCTION_LIST& f) {
        return f.C_GetAttributeValue(context.session(), object, attributes.data(), count);
    }) == CKR_OK;
}

// Walks the token objects of one class, one handle at a time, reading the given attributes of
// each; the container name must be the last of them. The visitor answers whether to go on. The
// whole walk holds the module lock, so no other thread's search interleaves on a shared session.
// Returns how many objects were read.
int forEachObject(TokenContext& context, CK_OBJECT_CLASS objectClass,
                  const std::vector<CK_ATTRIBUTE_TYPE>& types,
                  const std::function<bool(CK_OBJECT_HANDLE, const AttributeValues&)>& visit) {
    std::lock_guard<std::recursive_mutex> guard(TokenContext::moduleLock());
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                             {CKA_TOKEN, &onToken, sizeof onToken}};
    context.call(
        [&](CK_FUNCTION_LIST& f) { return f.C_FindObjectsInit(context.session(), search, 2); });
    int read = 0;
    for (;;) {
        context.containerName.clear();
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG found = 0;
        if (context.call([&](CK_FUNCTION_LIST& f) {
                return f.C_FindObjects(context.session(), &object, 1, &found);
            }) != CKR_OK ||
            found == 0) {
            break;
        }
        AttributeValues values;
        if (!readAttributes(context, object, types, values)) {
            break;
        }
        ++read;
        context.containerName = values.back();
        if (!visit(object, values)) {
            break;
        }
    }
    context.call([&](CK_FUNCTION_LIST& f) { return f.C_FindObjectsFinal(context.session()); });
    return read;
}

const std::vector<CK_ATTRIBUTE_TYPE> kCertificateAttributes = {
    CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_LABEL, CKA_VALUE, CKA_CONTAINER_NAME};
const std::vector<CK_ATTRIBUTE_TYPE> kCertificateDeleteAttributes = {
    CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_LABEL, CKA_CONTAINER_NAME};
const std::vector<CK_ATTRIBUTE_TYPE> kPublicKeyAttributes = {
    CKA_CLASS, CKA_KEY_TYPE, CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_CONTAINER_NAME};
const std::vector<CK_ATTRIBUTE_TYPE> kPrivateKeyAttributes = {
    CKA_CLASS,     CKA_KEY_TYPE,        CKA_ID,
    CKA_SENSITIVE, CKA_DECRYPT,         CKA_SIGN,
    CKA_MODULUS,   CKA_PUBLIC_EXPONENT, CKA_CONTAINER_NAME};

QString commonNameOf(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        return QString();
    }
    unsigned char* utf8 = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0) {
        return QString();
    }
    QString name = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return name;
}

int listContainerNames(TokenContext& context, CK_OBJECT_CLASS objectClass,
                       const std::vector<CK_ATTRIBUTE_TYPE>& types,
                       std::vector<QByteArray>& containerNames, int emptyResult) {
    containerNames.clear();
    const int read = forEachObject(context, objectClass, types,
                                   [&](CK_OBJECT_HANDLE, const AttributeValues& values) {
                                       containerNames.push_back(values.back());
                                       return int(containerNames.size()) < kMaxTokenObjects;
                                   });
    return read > 0 ? TokenObjectResult::Ok : emptyResult;
}

// Destroys the first object of the class whose container name is the given one.
int deleteByContainer(TokenContext& context, CK_OBJECT_CLASS objectClass,
                      const std::vector<CK_ATTRIBUTE_TYPE>& types, const QByteArray& containerName,
                      int emptyResult) {
    const int read = forEachObject(
        context, objectClass, types, [&](CK_OBJECT_HANDLE object, const AttributeValues&) {
            if (context.containerName != containerName) {
                return true;
            }
            context.call(
                [&](CK_FUNCTION_LIST& f) { return f.C_DestroyObject(context.session(), object); });
            return false;
        });
    return read > 0 ? TokenObjectResult::Ok : emptyResult;
}

}  // namespace

namespace TokenObjects {

int listCertificates(TokenContext& context, std::vector<TokenCertificate>& out) {
    out.clear();
    int read = 0;
    forEachObject(context, CKO_CERTIFICATE, kCertificateAttributes,
                  [&](CK_OBJECT_HANDLE, const AttributeValues& values) {
                      ++read;
                      const QByteArray& der = values[3];
                      const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
                      X509Ptr certificate(d2i_X509(nullptr, &p, der.size()));
                      // A value that is not a certificate is never used; the next one may be.
                      if (certificate) {
                          QString name = commonNameOf(certificate.get());
                          out.push_back({std::move(certificate), name, values.back()});
                      }
                      return read < kMaxTokenObjects;
                  });
    return out.empty() ? TokenObjectResult::NoCertificate : TokenObjectResult::Ok;
}

int listPublicKeys(TokenContext& context, std::vector<QByteArray>& containerNames) {
    return listContainerNames(context, CKO_PUBLIC_KEY, kPublicKeyAttributes, containerNames,
                              TokenObjectResult::NoPublicKey);
}

int listPrivateKeys(TokenContext& context, std::vector<QByteArray>& containerNames) {
    return listContainerNames(context, CKO_PRIVATE_KEY, kPrivateKeyAttributes, containerNames,
                              TokenObjectResult::NoPrivateKey);
}

int deleteCertificate(const QByteArray& containerName, TokenContext& context) {
    deleteByContainer(context, CKO_CERTIFICATE, kCertificateDeleteAttributes, containerName,
                      TokenObjectResult::NoCertificate);
    return TokenObjectResult::Ok;
}

int deletePublicKey(const QByteArray& containerName, TokenContext& context) {
    return deleteByContainer(context, CKO_PUBLIC_KEY, kPublicKeyAttributes, containerName,
                             TokenObjectResult::NoPublicKey);
}

int deletePrivateKey(const QByteArray& containerName, TokenContext& context) {
    return deleteByContainer(context, CKO_PRIVATE_KEY, kPrivateKeyAttributes, containerName,
                             TokenObjectResult::NoPrivateKey);
}

}  // namespace TokenObjects
