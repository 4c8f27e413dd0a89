/*
 * Lists, deletes and installs certificates and keys on a token, and turns certificate serial
 * numbers and validity times into text. Listing and deletion run through forEachObject, which
 * searches one object class, reads a fixed attribute list and hands the values to a visitor that
 * decides whether to go on. Installation parses text or file bytes into an X509, collects the
 * container names of the token's public keys and offers the certificate to each container until
 * the provider accepts it. The walks share the context's containerName, so a walk started inside a
 * visitor would overwrite the name the outer one relies on.
 */
#include "token/TokenObjects.h"

#include <QDateTime>
#include <QTimeZone>

#include "platform/LenientBase64.h"
#include "token/CryptoProvider.h"
#include "token/ObjectSearch.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

using AttributeValues = std::vector<QByteArray>;

// Outcome of one walk. An object is counted before the visitor sees it, so read includes the
// object on which a visitor stopped.
struct Walk {
    int read = 0;           // objects whose attributes were read
    bool complete = false;  // the module had no more objects: nothing failed, nobody stopped
};

// Walks the token objects of one class, reading the given attributes of each; the container name
// must be the last of them and becomes the context's containerName, which is empty between
// objects. The visitor answers whether to go on. An object that lacks one of the attributes ends
// the walk.
template <typename Visit>
Walk forEachObject(TokenContext& context, CK_OBJECT_CLASS objectClass,
                   const std::vector<CK_ATTRIBUTE_TYPE>& types, Visit&& visit) {
    AttributeTemplate match;
    match.number(CKA_CLASS, objectClass).flag(CKA_TOKEN, true);
    Walk walk;
    // Cleared up front so that a walk that finds nothing does not leave the name of an earlier
    // walk behind.
    context.containerName.clear();
    const SearchEnd end = ObjectSearch::forEach(context, match, [&](CK_OBJECT_HANDLE object) {
        AttributeValues values;
        if (!ObjectSearch::readAttributes(context, object, types, values)) {
            return false;
        }
        ++walk.read;
        // Set before the visitor runs, because deleteByContainer compares this field rather than
        // the values. When the visitor stops the walk, the name of that last object stays in the
        // context.
        context.containerName = values.back();
        if (!visit(object, values)) {
            return false;
        }
        context.containerName.clear();
        return true;
    });
    walk.complete = end == SearchEnd::Complete;
    return walk;
}

// The order is part of the contract: listCertificates takes the DER bytes from values[3], and the
// container name must stay last for values.back(). Since a missing attribute ends the walk, adding
// one here also narrows which objects can be listed.
const std::vector<CK_ATTRIBUTE_TYPE> kCertificateAttributes = {
    CKA_CLASS, CKA_CERTIFICATE_TYPE, CKA_LABEL, CKA_VALUE, CKA_CONTAINER_NAME};
// Here the DER bytes are values[1], which removeCertificateBySerial relies on.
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

// Takes the first common name of the subject; the -1 starts the search before entry 0. Empty when
// there is none or it cannot be converted.
QString commonNameOf(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        return QString();
    }
    unsigned char* utf8 = nullptr;
    // OpenSSL allocates the UTF-8 buffer and answers a negative length on failure, so the bytes
    // are copied into the QString before the buffer is freed.
    const int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0) {
        return QString();
    }
    QString name = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return name;
}

// Collects the container names in token order, duplicates included. The name that brings the list
// to kMaxTokenObjects is kept and then stops the walk. A walk that breaks off after at least one
// object still answers Ok with the names read so far.
TokenObjectResult listContainerNames(TokenContext& context, CK_OBJECT_CLASS objectClass,
                                     const std::vector<CK_ATTRIBUTE_TYPE>& types,
                                     std::vector<QByteArray>& containerNames,
                                     TokenObjectResult emptyResult) {
    containerNames.clear();
    const Walk walk = forEachObject(context, objectClass, types,
                                    [&](CK_OBJECT_HANDLE, const AttributeValues& values) {
                                        containerNames.push_back(values.back());
                                        return int(containerNames.size()) < kMaxTokenObjects;
                                    });
    return walk.read > 0 ? TokenObjectResult::Ok : emptyResult;
}

// Destroys the first object of the class whose container name is the given one.
TokenObjectResult deleteByContainer(TokenContext& context, CK_OBJECT_CLASS objectClass,
                                    const std::vector<CK_ATTRIBUTE_TYPE>& types,
                                    const QByteArray& containerName,
                                    TokenObjectResult emptyResult) {
    const Walk walk = forEachObject(
        context, objectClass, types, [&](CK_OBJECT_HANDLE object, const AttributeValues&) {
            if (context.containerName != containerName) {
                return true;
            }
            context.call(
                [&](CK_FUNCTION_LIST& f) { return f.C_DestroyObject(context.session(), object); });
            // Stops at the first match, so further objects with the same container name are left
            // alone.
            return false;
        });
    return walk.read > 0 ? TokenObjectResult::Ok : emptyResult;
}

const QByteArray kPemEnd("-----END CERTIFICATE-----");
const QByteArray kPemBegin("-----BEGIN CERTIFICATE-----");

// Null when the bytes do not parse. d2i_X509 advances the pointer it is given, hence the local p,
// and it ignores bytes that follow the certificate.
X509Ptr certificateFromDer(const QByteArray& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &p, long(der.size())));
}

// Finds the key pair that the certificate belongs to among the first 20 public keys of the token
// and has the provider place the certificate with it.
InstallResult placeWithItsKey(TokenContext& context, X509* certificate, InstallResult noKeyResult) {
    std::vector<QByteArray> containers;
    {
        // Held over the search and the attribute reads, so no other thread uses this context's
        // session while the handles are in use. The scope ends before the provider is called,
        // which therefore runs without this lock.
        const TokenContext::SessionLock session = context.lockSession();
        std::vector<CK_OBJECT_HANDLE> handles;
        AttributeTemplate publicKeys;
        publicKeys.number(CKA_CLASS, CKO_PUBLIC_KEY).flag(CKA_TOKEN, true);
        const SearchEnd end =
            ObjectSearch::forEach(context, publicKeys, [&](CK_OBJECT_HANDLE object) {
                // Only handles are gathered during the search; the names are read once it has
                // ended.
                handles.push_back(object);
                return int(handles.size()) < kMaxTokenObjects;
            });
        if (end == SearchEnd::InitFailed) {
            return InstallResult::SearchFailed;
        }
        if (end == SearchEnd::FindFailed) {
            return InstallResult::FindFailed;
        }
        for (const CK_OBJECT_HANDLE handle : handles) {
            QByteArray container;
            // A key without a container name belongs to no container: skipped.
            if (ObjectSearch::readAttribute(context, handle, CKA_CONTAINER_NAME, container)) {
                containers.push_back(container);
            }
        }
    }
    CryptoProvider provider;
    // No modulus is compared here: whether a container's key fits is decided by the provider's
    // answer, and the first container that accepts ends the loop. With no containers at all the
    // loop is skipped and the caller's noKeyResult is returned.
    for (const QByteArray& container : containers) {
        if (provider.placeCertificate(container, certificate) == PlaceCertificateResult::Placed) {
            return InstallResult::Installed;
        }
    }
    return noKeyResult;
}

// A certificate file that a plain read could block on (a pipe, a device) is no certificate file.
bool readCertificateFile(const QString& path, QByteArray& bytes) {
    // O_NONBLOCK keeps the open itself from waiting on a pipe without a writer, and O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    // Checks the open descriptor rather than the path, so the file examined is the file that is
    // read.
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    bytes = QByteArray(kMaxCertificateBytes, '\0');
    qsizetype filled = 0;
    // Reads until the end of the file or a full buffer, so a longer file is cut at
    // kMaxCertificateBytes. A read may return less than asked: 600 bytes, then 400, then 0 gives
    // filled = 1000 and success. An interrupted read is repeated; another error makes the result
    // false.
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

TokenObjectResult listCertificates(TokenContext& context, std::vector<TokenCertificate>& out) {
    out.clear();
    int read = 0;
    forEachObject(context, CKO_CERTIFICATE, kCertificateAttributes,
                  [&](CK_OBJECT_HANDLE, const AttributeValues& values) {
                      // Counts objects that do not parse as well, so the limit bounds the objects
                      // read from the token, not the certificates returned.
                      ++read;
                      X509Ptr certificate = certificateFromDer(values[3]);
                      // A value that is not a certificate is never used; the next one may be.
                      if (certificate) {
                          QString name = commonNameOf(certificate.get());
                          out.push_back({std::move(certificate), name, values.back()});
                      }
                      return read < kMaxTokenObjects;
                  });
    // NoCertificate also covers a token whose certificate objects were read but did not parse.
    return out.empty() ? TokenObjectResult::NoCertificate : TokenObjectResult::Ok;
}

TokenObjectResult listPublicKeys(TokenContext& context, std::vector<QByteArray>& containerNames) {
    return listContainerNames(context, CKO_PUBLIC_KEY, kPublicKeyAttributes, containerNames,
                              TokenObjectResult::NoPublicKey);
}

TokenObjectResult listPrivateKeys(TokenContext& context, std::vector<QByteArray>& containerNames) {
    return listContainerNames(context, CKO_PRIVATE_KEY, kPrivateKeyAttributes, containerNames,
                              TokenObjectResult::NoPrivateKey);
}

TokenObjectResult deleteCertificate(const QByteArray& containerName, TokenContext& context) {
    deleteByContainer(context, CKO_CERTIFICATE, kCertificateDeleteAttributes, containerName,
                      TokenObjectResult::NoCertificate);
    return TokenObjectResult::Ok;
}

TokenObjectResult deletePublicKey(const QByteArray& containerName, TokenContext& context) {
    return deleteByContainer(context, CKO_PUBLIC_KEY, kPublicKeyAttributes, containerName,
                             TokenObjectResult::NoPublicKey);
}

TokenObjectResult deletePrivateKey(const QByteArray& containerName, TokenContext& context) {
    return deleteByContainer(context, CKO_PRIVATE_KEY, kPrivateKeyAttributes, containerName,
                             TokenObjectResult::NoPrivateKey);
}

// Accepts PEM or bare base64. The markers are removed only when the end marker stands after
// position 0; without it the whole text is taken as base64. Line breaks go in both cases before
// decoding.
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

// The end marker decides the format: bytes that contain it after position 0 are handled as PEM
// text, the rest as DER.
X509Ptr certificateFromFileBytes(const QByteArray& bytes) {
    if (bytes.indexOf(kPemEnd) > 0) {
        return certificateFromText(QString::fromLatin1(bytes));
    }
    return certificateFromDer(bytes.left(kMaxCertificateBytes));
}

InstallResult installCertificateText(TokenContext& context, const QString& certificateText) {
    X509Ptr certificate = certificateFromText(certificateText);
    if (!certificate) {
        return InstallResult::NotACertificate;
    }
    // A certificate that no container accepts gives the same result here as text that does not
    // parse; the file variant tells the two apart with NoKeyAccepted.
    return placeWithItsKey(context, certificate.get(), InstallResult::NotACertificate);
}

InstallResult installCertificateFile(const QString& path, TokenContext& context) {
    // Decided by the name alone, before the file is opened; ".CER" passes too.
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

// Upper-case hexadecimal of the serial's DER content octets, leading zero octet included: serial
// 128 is encoded as 02 02 00 80 and gives "0080". Empty when the encoding fails.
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
    // For 02 02 0A 1B the second byte is below 0x80, so start is 2 and the text is "0A1B". A
    // second byte of 0x81 means one more length octet, so start is 3. The min keeps start inside
    // the buffer.
    const int start = std::min(length, 1 + lengthOctets);
    const QByteArray content(reinterpret_cast<const char*>(der) + start, length - start);
    OPENSSL_free(der);
    return QString::fromLatin1(content.toHex().toUpper());
}

TokenObjectResult removeCertificateBySerial(const QString& serialNumber, TokenContext& context) {
    // Held from the search to the last deletion, so other threads cannot use this context's
    // session between finding the handle and destroying it. The nested calls lock again, which the
    // recursive mutex allows.
    const TokenContext::SessionLock session = context.lockSession();
    CK_OBJECT_HANDLE target = CK_INVALID_HANDLE;
    QByteArray container;
    std::vector<QByteArray> otherContainers;
    const Walk walk = forEachObject(
        context, CKO_CERTIFICATE, kCertificateSerialAttributes,
        [&](CK_OBJECT_HANDLE object, const AttributeValues& values) {
            X509Ptr certificate = certificateFromDer(values[1]);
            // The first match becomes the target. Later certificates with the same serial, and
            // values that do not parse, count as other users of their container, which keeps their
            // keys from being deleted.
            if (target == CK_INVALID_HANDLE && certificate &&
                serialNumberText(certificate.get()).compare(serialNumber, Qt::CaseInsensitive) ==
                    0) {
                target = object;
                container = values.back();
            } else {
                otherContainers.push_back(values.back());
            }
            // No object limit here: the decision about the keys needs the containers of all
            // certificates.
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
    // If two certificates name container "A" and one is the target, "A" is also in otherContainers
    // and the keys stay. An empty name is excluded because it would match any key whose container
    // name is empty.
    if (walk.complete && !container.isEmpty() && !shared) {
        deletePublicKey(container, context);
        deletePrivateKey(container, context);
    }
    return TokenObjectResult::Ok;
}

// Shows a certificate time at UTC+7; empty when it is null or cannot be converted. The null test
// matters because ASN1_TIME_to_tm would take null as the current time.
QString validityText(const ASN1_TIME* time) {
    struct tm parts {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        return {};
    }
    // struct tm counts years from 1900 and months from 0, QDate from year 1 and month 1.
    const QDateTime utc(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                        QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), QTimeZone::utc());
    // 20:30:00 UTC becomes 03:30:00+07:00 on the next day. The offset in the format is quoted
    // literal text, so it has to change together with the 7 * 3600 seconds.
    return utc.toTimeZone(QTimeZone(7 * 3600))
        .toString(QStringLiteral("dd-MM-yyyy HH:mm:ss'+07:00'"));
}

}  // namespace TokenObjects
