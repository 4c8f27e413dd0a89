#include "token/TokenObjects.h"

#include "platform/LenientBase64.h"
#include "token/CryptoProvider.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

struct Walk {
    int read = 0;           // objects whose attributes were read
    bool complete = false;  // the module had no more objects: nothing failed, nobody stopped
};

// Walks the token objects of one class, one handle at a time, reading the given attributes of
// each; the container name must be the last of them. The visitor answers whether to go on. The
// whole walk holds the module lock, so no other thread's search interleaves on a shared session.
Walk forEachObject(TokenContext& context, CK_OBJECT_CLASS objectClass,
                   const std::vector<CK_ATTRIBUTE_TYPE>& types,
                   const std::function<bool(CK_OBJECT_HANDLE, const AttributeValues&)>& visit) {
    std::lock_guard<std::recursive_mutex> guard(TokenContext::moduleLock());
    CK_BBOOL onToken = CK_TRUE;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                             {CKA_TOKEN, &onToken, sizeof onToken}};
    context.call(
        [&](CK_FUNCTION_LIST& f) { return f.C_FindObjectsInit(context.session(), search, 2); });
    Walk walk;
    for (;;) {
        context.containerName.clear();
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG found = 0;
        if (context.call([&](CK_FUNCTION_LIST& f) {
                return f.C_FindObjects(context.session(), &object, 1, &found);
            }) != CKR_OK) {
            break;
        }
        if (found == 0) {
            walk.complete = true;
            break;
        }
        AttributeValues values;
        if (!readAttributes(context, object, types, values)) {
            break;
        }
        ++walk.read;
        context.containerName = values.back();
        if (!visit(object, values)) {
            break;
        }
    }
    context.call([&](CK_FUNCTION_LIST& f) { return f.C_FindObjectsFinal(context.session()); });
    return walk;
}

const std::vector<CK_ATTRIBUTE_TYPE> kCertificateAttributes = {
    CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_LABEL, CKA_VALUE, CKA_CONTAINER_NAME};
const std::vector<CK_ATTRIBUTE_TYPE> kCertificateSerialAttributes = {CKA_CLASS, CKA_VALUE,
                                                                     CKA_CONTAINER_NAME};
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
    const Walk walk = forEachObject(context, objectClass, types,
                                    [&](CK_OBJECT_HANDLE, const AttributeValues& values) {
                                        containerNames.push_back(values.back());
                                        return int(containerNames.size()) < kMaxTokenObjects;
                                    });
    return walk.read > 0 ? TokenObjectResult::Ok : emptyResult;
}

// Destroys the first object of the class whose container name is the given one.
int deleteByContainer(TokenContext& context, CK_OBJECT_CLASS objectClass,
                      const std::vector<CK_ATTRIBUTE_TYPE>& types, const QByteArray& containerName,
                      int emptyResult) {
    const Walk walk = forEachObject(
        context, objectClass, types, [&](CK_OBJECT_HANDLE object, const AttributeValues&) {
            if (context.containerName != containerName) {
                return true;
            }
            context.call(
                [&](CK_FUNCTION_LIST& f) { return f.C_DestroyObject(context.session(), object); });
            return false;
        });
    return walk.read > 0 ? TokenObjectResult::Ok : emptyResult;
}

const QByteArray kPemEnd("-----END CERTIFICATE-----");
const QByteArray kPemBegin("-----BEGIN CERTIFICATE-----");

X509Ptr certificateFromDer(const QByteArray& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &p, long(der.size())));
}

// Finds the key pair that the certificate belongs to among the first 20 public keys of the token
// and has the provider place the certificate with it.
int placeWithItsKey(TokenContext& context, X509* certificate, int noKeyResult) {
    std::vector<QByteArray> containers;
    {
        std::lock_guard<std::recursive_mutex> guard(TokenContext::moduleLock());
        CK_OBJECT_CLASS publicKey = CKO_PUBLIC_KEY;
        CK_BBOOL onToken = CK_TRUE;
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &publicKey, sizeof publicKey},
                                 {CKA_TOKEN, &onToken, sizeof onToken}};
        if (context.call([&](CK_FUNCTION_LIST& f) {
                return f.C_FindObjectsInit(context.session(), search, 2);
            }) != CKR_OK) {
            return InstallResult::SearchFailed;
        }
        CK_OBJECT_HANDLE handles[kMaxTokenObjects] = {};
        CK_ULONG found = 0;
        const CK_RV rv = context.call([&](CK_FUNCTION_LIST& f) {
            return f.C_FindObjects(context.session(), handles, kMaxTokenObjects, &found);
        });
        context.call([&](CK_FUNCTION_LIST& f) { return f.C_FindObjectsFinal(context.session()); });
        if (rv != CKR_OK) {
            return InstallResult::FindFailed;
        }
        for (CK_ULONG i = 0; i < found && i < CK_ULONG(kMaxTokenObjects); ++i) {
            AttributeValues values;
            // A key without a container name belongs to no container: skipped.
            if (readAttributes(context, handles[i], {CKA_CONTAINER_NAME}, values)) {
                containers.push_back(values.front());
            }
        }
    }
    CryptoProvider provider;
    for (const QByteArray& container : containers) {
        if (provider.placeCertificate(container, certificate) == PlaceCertificateResult::Placed) {
            return InstallResult::Installed;
        }
    }
    return noKeyResult;
}

// A certificate file that a plain read could block on (a pipe, a device) is no certificate file.
bool readCertificateFile(const QString& path, QByteArray& bytes) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    bytes = QByteArray(kMaxCertificateBytes, '\0');
    qsizetype filled = 0;
    while (ok && filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n >= 0;
        if (n <= 0) {
            break;
        }
        filled += n;
    }
    ::close(fd);
    bytes.truncate(filled);
    return ok;
}

}  // namespace

namespace TokenObjects {

int listCertificates(TokenContext& context, std::vector<TokenCertificate>& out) {
    out.clear();
    int read = 0;
    forEachObject(context, CKO_CERTIFICATE, kCertificateAttributes,
                  [&](CK_OBJECT_HANDLE, const AttributeValues& values) {
                      ++read;
                      X509Ptr certificate = certificateFromDer(values[3]);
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

X509Ptr certificateFromText(const QString& certificateText) {
    QByteArray text = certificateText.toLatin1();
    if (text.indexOf(kPemEnd) > 0) {
        text.replace(kPemBegin, QByteArray());
        text.replace(kPemEnd, QByteArray());
    }
    text.replace('\n', QByteArray());
    text.replace('\r', QByteArray());
    const QByteArray der = LenientBase64::decode(text);
    if (der.size() > kMaxCertificateBytes) {
        return nullptr;  // longer than any certificate we place
    }
    return certificateFromDer(der);
}

X509Ptr certificateFromFileBytes(const QByteArray& bytes) {
    if (bytes.indexOf(kPemEnd) > 0) {
        return certificateFromText(QString::fromLatin1(bytes));
    }
    return certificateFromDer(bytes.left(kMaxCertificateBytes));
}

int installCertificateText(TokenContext& context, const QString& certificateText) {
    X509Ptr certificate = certificateFromText(certificateText);
    if (!certificate) {
        return InstallResult::NotACertificate;
    }
    return placeWithItsKey(context, certificate.get(), InstallResult::NotACertificate);
}

int installCertificateFile(const QString& path, TokenContext& context) {
    if (!path.endsWith(QStringLiteral(".cer"), Qt::CaseInsensitive)) {
        return InstallResult::NotACertificate;
    }
    QByteArray bytes;
    if (!readCertificateFile(path, bytes)) {
        return InstallResult::CannotOpen;
    }
    X509Ptr certificate = certificateFromFileBytes(bytes);
    if (!certificate) {
        return InstallResult::NotACertificate;
    }
    return placeWithItsKey(context, certificate.get(), InstallResult::NoKeyAccepted);
}

QString serialNumberText(const X509* certificate) {
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate), &der);
    if (length < 2) {
        OPENSSL_free(der);
        return QString();
    }
    // Skip the tag and the length octets: the short form is one byte, the long form one byte
    // plus as many as its low bits say.
    const int lengthOctets = der[1] < 0x80 ? 1 : 1 + (der[1] & 0x7f);
    const int start = std::min(length, 1 + lengthOctets);
    const QByteArray content(reinterpret_cast<const char*>(der) + start, length - start);
    OPENSSL_free(der);
    return QString::fromLatin1(content.toHex().toUpper());
}

int removeCertificateBySerial(const QString& serialNumber, TokenContext& context) {
    std::lock_guard<std::recursive_mutex> guard(TokenContext::moduleLock());
    CK_OBJECT_HANDLE target = CK_INVALID_HANDLE;
    QByteArray container;
    std::vector<QByteArray> otherContainers;
    const Walk walk = forEachObject(
        context, CKO_CERTIFICATE, kCertificateSerialAttributes,
        [&](CK_OBJECT_HANDLE object, const AttributeValues& values) {
            X509Ptr certificate = certificateFromDer(values[1]);
            if (target == CK_INVALID_HANDLE && certificate &&
                serialNumberText(certificate.get()).compare(serialNumber, Qt::CaseInsensitive) ==
                    0) {
                target = object;
                container = values.back();
            } else {
                otherContainers.push_back(values.back());
            }
            return true;
        });
    if (target == CK_INVALID_HANDLE) {
        return TokenObjectResult::NoCertificate;
    }
    context.call([&](CK_FUNCTION_LIST& f) { return f.C_DestroyObject(context.session(), target); });
    // The key pair goes only when it is sure that no other certificate uses it: a walk that
    // ended early may have missed one.
    const bool shared = std::find(otherContainers.begin(), otherContainers.end(), container) !=
                        otherContainers.end();
    if (walk.complete && !container.isEmpty() && !shared) {
        deletePublicKey(container, context);
        deletePrivateKey(container, context);
    }
    return TokenObjectResult::Ok;
}

}  // namespace TokenObjects
