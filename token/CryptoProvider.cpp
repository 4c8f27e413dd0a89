/*
 * Creates, imports and uses RSA key pairs on a PKCS#11 token, where a container is simply the set
 * of objects that carry the same CKA_CONTAINER_NAME. Shared helpers build the attribute templates,
 * so generated and imported pairs look alike and can be found again by name. Requests and
 * certificates start by reopening the container from that name, which yields the private key's
 * handle and an OpenSSL copy of the public key. Token work goes through the one session of
 * context_, opened on demand, and sequences that must stay together hold its lock. Private key
 * operations run on the token, while OpenSSL handles the encodings and the exportable keys.
 */
#include "token/CryptoProvider.h"

#include "crypto/Base64Text.h"
#include "crypto/KeyText.h"
#include "crypto/OpenSslHandles.h"
#include "crypto/X500Name.h"
#include "token/ObjectSearch.h"

#include <QCryptographicHash>
#include <QUuid>

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <exception>
#include <vector>

namespace {

// 65537 as big-endian bytes, the form PKCS#11 uses for big numbers. The explicit length is needed
// because the middle byte is zero and would otherwise end the string after one byte.
const QByteArray kPublicExponent("\x01\x00\x01", 3);

// Both generators ask this first, so another size fails before a session is opened or a key is
// made. Import does not ask it.
bool supportedKeySize(int bits) {
    return bits == 1024 || bits == 2048;
}

// A random UUID: unique among the containers of every token without looking at them.
QByteArray newContainerName() {
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

// The CKA_ID of a container's objects. PKCS#11 tools pair keys and certificates by it; this
// program goes by the container name. It is derived from the name because a key pair made on
// the token must carry it from the start, before its modulus is known.
QByteArray keyIdOf(const QByteArray& containerName) {
    // The same name gives the same 20 bytes each time, so both halves of a pair get equal IDs
    // without being told of each other.
    return QCryptographicHash::hash(containerName, QCryptographicHash::Sha1);
}

QString exceptionText(const std::exception& error) {
    return QStringLiteral("Exception: %1").arg(QString::fromLocal8Bit(error.what()));
}

// What every key object of a container carries. A private key stays on the token: sensitive and
// never extractable, also when it came in from outside.
AttributeTemplate& addKeyAttributes(AttributeTemplate& key, CK_OBJECT_CLASS objectClass,
                                    const QByteArray& containerName) {
    // CKA_PRIVATE is set for the private key only. PKCS#11 shows such objects only after login,
    // while the public half can be found without it.
    return key.number(CKA_CLASS, objectClass)
        .number(CKA_KEY_TYPE, CKK_RSA)
        .flag(CKA_TOKEN, true)
        .flag(CKA_PRIVATE, objectClass == CKO_PRIVATE_KEY)
        .bytes(CKA_ID, keyIdOf(containerName))
        .bytes(CKA_LABEL, containerName)
        .bytes(CKA_CONTAINER_NAME, containerName);
}

// The caller still has to add the key itself: the modulus length and exponent when the token
// generates it, or the modulus and exponent when it is imported.
AttributeTemplate& addPublicKeyAttributes(AttributeTemplate& key, const QByteArray& containerName) {
    return addKeyAttributes(key, CKO_PUBLIC_KEY, containerName)
        .flag(CKA_ENCRYPT, true)
        .flag(CKA_VERIFY, true)
        .flag(CKA_WRAP, true);
}

// The permitted uses mirror those of the public key: decrypt for encrypt, sign for verify, unwrap
// for wrap.
AttributeTemplate& addPrivateKeyAttributes(AttributeTemplate& key,
                                           const QByteArray& containerName) {
    return addKeyAttributes(key, CKO_PRIVATE_KEY, containerName)
        .flag(CKA_SENSITIVE, true)
        .flag(CKA_EXTRACTABLE, false)
        .flag(CKA_DECRYPT, true)
        .flag(CKA_SIGN, true)
        .flag(CKA_UNWRAP, true);
}

// Takes the first match, so of several objects of one class under the same name only one is seen.
// CK_INVALID_HANDLE means there is none.
CK_OBJECT_HANDLE findInContainer(TokenContext& context, CK_OBJECT_CLASS objectClass,
                                 const QByteArray& containerName) {
    AttributeTemplate search;
    search.number(CKA_CLASS, objectClass)
        .flag(CKA_TOKEN, true)
        .bytes(CKA_CONTAINER_NAME, containerName);
    return ObjectSearch::findFirst(context, search);
}

// The bytes are read as an unsigned number, so a high first bit does not make it negative.
BignumPtr bignumOf(const QByteArray& bigEndian) {
    return BignumPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(bigEndian.constData()),
                               int(bigEndian.size()), nullptr));
}

// Gives the shortest form, without leading zero bytes: 65537 has 17 bits and becomes 3 bytes. Zero
// becomes an empty array, which componentOf's callers cannot tell from a missing component.
QByteArray bytesOf(const BIGNUM* number) {
    QByteArray bytes(BN_num_bytes(number), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    return bytes;
}

EvpPkeyPtr rsaPublicKey(const QByteArray& modulus, const QByteArray& exponent) {
    BignumPtr n = bignumOf(modulus);
    BignumPtr e = bignumOf(exponent);
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    // The builder keeps only pointers to n and e until the parameters are made from it, so both
    // numbers must outlive the OSSL_PARAM_BLD_to_param call below.
    if (!n || !e || !build ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
        return nullptr;
    }
    ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    // Must start as null: EVP_PKEY_fromdata then allocates the key, and the returned pointer takes
    // it over.
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
        return nullptr;
    }
    return EvpPkeyPtr(key);
}

// The key pair of a container, as far as a request or a certificate needs it.
struct ContainerKey {
    // A handle only; the key value itself stays on the token, and signing refers to it through
    // this.
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
    // Rebuilt from the modulus and exponent read from the token. It goes into a request and is
    // compared with the key of a certificate to be placed.
    EvpPkeyPtr publicKey;
    // The private key's CKA_ID, empty when it could not be read.
    QByteArray id;
};

// A container opens when the token holds its private key and its public key.
bool openContainer(TokenContext& context, const QByteArray& containerName, ContainerKey& key) {
    if (containerName.isEmpty()) {
        return false;
    }
    // Both halves are looked up separately, since nothing but the name ties them together. A
    // private key without its public object does not open, because the modulus is read from the
    // public one.
    key.privateKey = findInContainer(context, CKO_PRIVATE_KEY, containerName);
    const CK_OBJECT_HANDLE publicKey = findInContainer(context, CKO_PUBLIC_KEY, containerName);
    QByteArray modulus;
    QByteArray exponent;
    if (key.privateKey == CK_INVALID_HANDLE || publicKey == CK_INVALID_HANDLE ||
        !ObjectSearch::readAttribute(context, publicKey, CKA_MODULUS, modulus) ||
        !ObjectSearch::readAttribute(context, publicKey, CKA_PUBLIC_EXPONENT, exponent)) {
        return false;
    }
    key.publicKey = rsaPublicKey(modulus, exponent);
    // A missing ID does not stop the container from opening; placeCertificate then leaves the
    // attribute out of the certificate object.
    if (!ObjectSearch::readAttribute(context, key.privateKey, CKA_ID, key.id)) {
        key.id.clear();
    }
    return key.publicKey != nullptr;
}

// The components of an RSA private key in the order of the PKCS#11 attributes that hold them.
struct RsaComponent {
    // The token attribute that receives the value; name is the OpenSSL parameter it is read from.
    CK_ATTRIBUTE_TYPE type;
    const char* name;
};
// The pairs must not be mixed up: the first exponent is the private exponent modulo the first
// prime minus 1, and the coefficient is the inverse of the second prime modulo the first. Swapping
// only the primes would give wrong results in CRT arithmetic.
const RsaComponent kRsaComponents[] = {
    {CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N},
    {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E},
    {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D},
    {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},
    {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},
    {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
    {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2},
    {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
};

// The RSA key of a PKCS#8 PrivateKeyInfo with the rsaEncryption algorithm; null for anything else.
EvpPkeyPtr rsaKeyFromPkcs8(QByteArrayView der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(der.size())));
    // Parsing moves p behind the structure it read. If p is not at the end of the input, extra
    // bytes follow and the whole input is refused.
    if (!info || p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size()) {
        return nullptr;
    }
    const ASN1_OBJECT* algorithm = nullptr;
    if (!PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get()) ||
        OBJ_obj2nid(algorithm) != NID_rsaEncryption) {
        return nullptr;
    }
    return EvpPkeyPtr(EVP_PKCS82PKEY(info.get()));
}

// One component of an RSA key as big-endian bytes; empty when the key lacks it.
QByteArray componentOf(const EVP_PKEY* key, const char* name) {
    // Null asks OpenSSL to allocate the number, which then has to be freed here.
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &raw)) {
        return QByteArray();
    }
    BignumPtr number(raw);
    return bytesOf(number.get());
}

// The DER encoding of an OpenSSL object, through its i2d function.
template <typename T>
QByteArray derOf(const T* object, int (*encode)(const T*, unsigned char**)) {
    // With a null pointer the i2d function allocates the buffer itself, so it is copied and
    // released below. A null object counts as length 0 and gives an empty result.
    unsigned char* der = nullptr;
    const int length = object != nullptr ? encode(object, &der) : 0;
    if (length <= 0) {
        return QByteArray();
    }
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

}  // namespace

bool CryptoProvider::openToken() {
    // An open session is reused. Otherwise one is opened, and any result but Open counts as
    // failure.
    return context_.session() != 0 || context_.openSession() == OpenSessionResult::Open;
}

QByteArray CryptoProvider::generateTokenKeyPair(int keySize) {
    if (!supportedKeySize(keySize) || !openToken()) {
        return QByteArray();
    }
    // The name is chosen before the pair exists because it is part of both templates. It is also
    // all the caller gets back: the handles are dropped and later calls search by name.
    const QByteArray name = newContainerName();
    AttributeTemplate publicKey;
    addPublicKeyAttributes(publicKey, name)
        .number(CKA_MODULUS_BITS, CK_ULONG(keySize))
        .bytes(CKA_PUBLIC_EXPONENT, kPublicExponent);
    AttributeTemplate privateKey;
    addPrivateKeyAttributes(privateKey, name);
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicHandle = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE privateHandle = CK_INVALID_HANDLE;
    auto& publicAttributes = publicKey.attributes();
    auto& privateAttributes = privateKey.attributes();
    // The token makes both objects in one call, so there is no half pair to remove on failure as
    // there is in importPrivateKey.
    if (context_.call([&](CK_FUNCTION_LIST& f) {
            return f.C_GenerateKeyPair(context_.session(), &mechanism, publicAttributes.data(),
                                       CK_ULONG(publicAttributes.size()), privateAttributes.data(),
                                       CK_ULONG(privateAttributes.size()), &publicHandle,
                                       &privateHandle);
        }) != CKR_OK) {
        return QByteArray();
    }
    return name;
}

ExportableKeyPair CryptoProvider::generateExportableKeyPair(int keySize) {
    ExportableKeyPair result;
    // This pair is made by OpenSSL in memory and never touches the token, so no session is needed.
    // The caller receives it as PKCS#8 text and can hand that to importPrivateKey later.
    if (!supportedKeySize(keySize)) {
        result.code = ExportKeyResult::BadKeySize;
        return result;
    }
    try {
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        if (!ctx) {
            result.code = ExportKeyResult::NoContext;
            return result;
        }
        EVP_PKEY* raw = nullptr;
        if (EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), keySize) <= 0 ||
            EVP_PKEY_generate(ctx.get(), &raw) <= 0) {
            result.code = ExportKeyResult::GenerationFailed;
            return result;
        }
        EvpPkeyPtr key(raw);
        Pkcs8Ptr info(EVP_PKEY2PKCS8(key.get()));
        // With no output pointer the function only measures, so the array below can be made to fit
        // exactly.
        const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr) : 0;
        if (length <= 0) {
            result.code = ExportKeyResult::ExportFailed;
            return result;
        }
        QByteArray der(length, '\0');
        // The encoder moves this pointer forward as it writes, so it gets a copy of the address
        // rather than the array's own.
        auto* out = reinterpret_cast<unsigned char*>(der.data());
        // A failure here leaves the code at 0 with no text; callers test the text.
        if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out) == length) {
            QString text = Base64Text::encodeWithLineBreaks(der);
            result.keyText = Secret::takeText(text);
        }
        // These bytes are the unencrypted private key, so they are wiped as soon as the text has
        // been made.
        wipeBytes(der);
    } catch (const std::exception& error) {
        result.code = ExportKeyResult::Exception;
        result.errorText = exceptionText(error);
    }
    return result;
}

ImportedPrivateKey CryptoProvider::importPrivateKey(QByteArrayView keyText) {
    ImportedPrivateKey result;
    try {
        EvpPkeyPtr key;
        {
            // The enclosing block ends the life of the decoded bytes once the key is parsed,
            // before any token work begins.
            const Secret der = KeyText::decode(keyText);
            if (der.isEmpty()) {
                result.code = ImportKeyResult::NothingDecoded;
                return result;
            }
            key = rsaKeyFromPkcs8(der.view());
        }
        if (!key) {
            return result;  // decodes, but is no RSA key: done, without a container
        }
        AttributeTemplate privateKey;
        // All eight components must be present, and this is settled before the token is opened, so
        // an incomplete key leaves nothing behind there.
        for (const RsaComponent& component : kRsaComponents) {
            QByteArray value = componentOf(key.get(), component.name);
            // Noted before the wipe, after which value can no longer answer the question.
            const bool present = !value.isEmpty();
            privateKey.bytes(component.type, value);
            wipeBytes(value);
            if (!present) {
                return result;  // a key without its CRT values, say
            }
        }
        if (!openToken()) {
            result.code = ImportKeyResult::NoContainer;
            return result;
        }
        const QByteArray name = newContainerName();
        addPrivateKeyAttributes(privateKey, name);
        AttributeTemplate publicKey;
        // The public object is made from the same parsed key, since openContainer needs it to read
        // the modulus and exponent back.
        addPublicKeyAttributes(publicKey, name)
            .bytes(CKA_MODULUS, componentOf(key.get(), OSSL_PKEY_PARAM_RSA_N))
            .bytes(CKA_PUBLIC_EXPONENT, componentOf(key.get(), OSSL_PKEY_PARAM_RSA_E));
        // Held over both creations and the possible removal, so that they remain one sequence on
        // the session.
        const TokenContext::SessionLock session = context_.lockSession();
        CK_OBJECT_HANDLE privateHandle = CK_INVALID_HANDLE;
        CK_OBJECT_HANDLE publicHandle = CK_INVALID_HANDLE;
        auto& privateAttributes = privateKey.attributes();
        auto& publicAttributes = publicKey.attributes();
        if (context_.call([&](CK_FUNCTION_LIST& f) {
                return f.C_CreateObject(context_.session(), privateAttributes.data(),
                                        CK_ULONG(privateAttributes.size()), &privateHandle);
            }) != CKR_OK) {
            result.code = ImportKeyResult::KeyRefused;
            return result;
        }
        if (context_.call([&](CK_FUNCTION_LIST& f) {
                return f.C_CreateObject(context_.session(), publicAttributes.data(),
                                        CK_ULONG(publicAttributes.size()), &publicHandle);
            }) != CKR_OK) {
            // Half a key pair would only be a stray container: take the private key back.
            context_.call([&](CK_FUNCTION_LIST& f) {
                return f.C_DestroyObject(context_.session(), privateHandle);
            });
            result.code = ImportKeyResult::KeyRefused;
            return result;
        }
        // Set only once both objects exist, so a name in the result stands for a complete pair.
        result.containerName = name;
    } catch (const std::exception& error) {
        result.code = ImportKeyResult::Exception;
        result.errorText = exceptionText(error);
    }
    return result;
}

QString CryptoProvider::createCertificateRequest(const QString& subject,
                                                 const QByteArray& containerName) {
    // The subject is parsed first, so text that yields no name fails before the token is opened.
    // Every failure in this method gives an empty string without saying which step failed.
    X509NamePtr name = X500Name::fromText(subject);
    ContainerKey key;
    if (!name || !openToken() || !openContainer(context_, containerName, key)) {
        return QString();
    }
    X509ReqPtr request(X509_REQ_new());
    X509AlgorPtr algorithm(X509_ALGOR_new());
    // Version 1 of a request is encoded as 0. The algorithm named here must agree with the
    // mechanism used for signing below; changing only one of them would give a request whose
    // signature does not verify.
    if (!request || !algorithm || !X509_REQ_set_version(request.get(), 0) ||
        !X509_REQ_set_subject_name(request.get(), name.get()) ||
        !X509_REQ_set_pubkey(request.get(), key.publicKey.get()) ||
        !X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha1WithRSA), V_ASN1_UNDEF, nullptr) ||
        !X509_REQ_set1_signature_algo(request.get(), algorithm.get())) {
        return QString();
    }
    unsigned char* tbs = nullptr;
    // Encodes just the part that gets signed: version, subject, public key and attributes. These
    // must be final by now, since a later change would no longer match the signature. The
    // algorithm and the signature lie outside it.
    const int tbsLength = i2d_re_X509_REQ_tbs(request.get(), &tbs);
    if (tbsLength <= 0) {
        return QString();
    }
    const QByteArray info(reinterpret_cast<const char*>(tbs), tbsLength);
    OPENSSL_free(tbs);

    QByteArray signature;
    {
        // The sign operation is one sequence on the session.
        const TokenContext::SessionLock session = context_.lockSession();
        // This mechanism hashes and pads on the token, so C_Sign gets the whole encoded part and
        // not a digest.
        CK_MECHANISM mechanism{CKM_SHA1_RSA_PKCS, nullptr, 0};
        auto* data = reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(info.constData()));
        CK_ULONG length = 0;
        if (context_.call([&](CK_FUNCTION_LIST& f) {
                return f.C_SignInit(context_.session(), &mechanism, key.privateKey);
            }) != CKR_OK) {
            return QString();
        }
        // The length query keeps the operation active; an error there ends it.
        if (context_.call([&](CK_FUNCTION_LIST& f) {
                // A null buffer asks for the size only: 256 bytes for a 2048-bit key, 128 for a
                // 1024-bit one.
                return f.C_Sign(context_.session(), data, CK_ULONG(info.size()), nullptr, &length);
            }) != CKR_OK) {
            return QString();
        }
        signature = QByteArray(qsizetype(length), '\0');
        if (context_.call([&](CK_FUNCTION_LIST& f) {
                return f.C_Sign(context_.session(), data, CK_ULONG(info.size()),
                                reinterpret_cast<CK_BYTE_PTR>(signature.data()), &length);
            }) != CKR_OK) {
            return QString();
        }
        // The second call sets length to what was really written, which may be less than the size
        // first reported.
        signature.truncate(qsizetype(length));
    }
    ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
    if (bits == nullptr ||
        !ASN1_BIT_STRING_set(bits, reinterpret_cast<unsigned char*>(signature.data()),
                             int(signature.size()))) {
        // Until X509_REQ_set0_signature hands the string to the request, it has no owner and must
        // be freed by hand. Freeing null is harmless.
        ASN1_BIT_STRING_free(bits);
        return QString();
    }
    // A signature is whole bytes: no unused bits in the last one.
    bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    // With this flag the encoder takes the unused-bit count from the three low bits cleared above.
    // Without it, trailing zero bits would be counted as unused: a signature ending in 0x80 would
    // be written with 7 unused bits.
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    X509_REQ_set0_signature(request.get(), bits);

    return Base64Text::encode(derOf(request.get(), i2d_X509_REQ));
}

PlaceCertificateResult CryptoProvider::placeCertificate(const QByteArray& containerName,
                                                        X509* certificate) {
    ContainerKey key;
    if (!openToken() || !openContainer(context_, containerName, key)) {
        return PlaceCertificateResult::NoContainer;
    }
    // Borrowed from the certificate, so it is not freed here.
    const EVP_PKEY* certificateKey = X509_get0_pubkey(certificate);
    // Only 1 means equal; 0 stands for a different key and negative values for keys that cannot be
    // compared, such as another type. A certificate for another key would be useless in this
    // container.
    if (certificateKey == nullptr || EVP_PKEY_eq(certificateKey, key.publicKey.get()) != 1) {
        return PlaceCertificateResult::OtherKey;
    }
    // This encoding serves both the search for an existing copy and the new object, so the two
    // always compare the same bytes.
    const QByteArray value = derOf(certificate, i2d_X509);
    if (value.isEmpty()) {
        return PlaceCertificateResult::WriteFailed;
    }
    // Taken before the search and kept until the object is created, so that the check and the
    // write belong together.
    const TokenContext::SessionLock session = context_.lockSession();
    // Placing the same certificate again changes nothing.
    AttributeTemplate existing;
    // The name is part of the search: the same certificate in another container does not count as
    // placed in this one.
    existing.number(CKA_CLASS, CKO_CERTIFICATE)
        .flag(CKA_TOKEN, true)
        .bytes(CKA_VALUE, value)
        .bytes(CKA_CONTAINER_NAME, containerName);
    if (ObjectSearch::findFirst(context_, existing) != CK_INVALID_HANDLE) {
        return PlaceCertificateResult::Placed;
    }
    AttributeTemplate object;
    // PKCS#11 expects the subject, issuer and serial number in DER, so the serial keeps its tag
    // and length: 5 is stored as 02 01 05. The object is not private and can therefore be read
    // without login.
    object.number(CKA_CLASS, CKO_CERTIFICATE)
        .number(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .flag(CKA_TOKEN, true)
        .flag(CKA_PRIVATE, false)
        .bytes(CKA_LABEL, containerName)
        .bytes(CKA_SUBJECT, derOf(X509_get_subject_name(certificate), i2d_X509_NAME))
        .bytes(CKA_ISSUER, derOf(X509_get_issuer_name(certificate), i2d_X509_NAME))
        .bytes(CKA_SERIAL_NUMBER, derOf(X509_get0_serialNumber(certificate), i2d_ASN1_INTEGER))
        .bytes(CKA_VALUE, value)
        .bytes(CKA_CONTAINER_NAME, containerName);
    // Copied from the private key rather than computed with keyIdOf, so the certificate pairs with
    // its key even if that key carries a different ID.
    if (!key.id.isEmpty()) {
        object.bytes(CKA_ID, key.id);
    }
    auto& attributes = object.attributes();
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    return context_.call([&](CK_FUNCTION_LIST& f) {
        return f.C_CreateObject(context_.session(), attributes.data(), CK_ULONG(attributes.size()),
                                &handle);
    }) == CKR_OK
               ? PlaceCertificateResult::Placed
               : PlaceCertificateResult::WriteFailed;
}
