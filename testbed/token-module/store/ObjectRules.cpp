/*
 * Decides which attribute templates can become objects and completes them into full records.
 * readTemplate turns a caller's CK_ATTRIBUTE array into an ObjectRecord; makeObject then checks
 * such a record and builds a certificate or key from it, while key generation needs
 * checkKeyPairTemplates before the key is made and makeKeyPair after it. Both paths fill in a copy
 * of the template in a fixed order: key numbers first, then the defaults, some of which are
 * derived from them. isSensitive and matchesTemplate answer questions about finished objects.
 */
#include "testbed/token-module/store/ObjectRules.h"

#include "token/VendorExtension.h"

#include <algorithm>
#include <initializer_list>

namespace simtoken {

namespace {

// Decides how readTemplate checks and stores a value: Flag must be one CK_BBOOL long, Number one
// CK_ULONG, and Raw may have any length.
enum class Kind { Flag, Number, Raw };

Kind kindOf(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
        case CKA_TOKEN:
        case CKA_PRIVATE:
        case CKA_MODIFIABLE:
        case CKA_COPYABLE:
        case CKA_DESTROYABLE:
        case CKA_TRUSTED:
        case CKA_SENSITIVE:
        case CKA_ENCRYPT:
        case CKA_DECRYPT:
        case CKA_WRAP:
        case CKA_UNWRAP:
        case CKA_SIGN:
        case CKA_SIGN_RECOVER:
        case CKA_VERIFY:
        case CKA_VERIFY_RECOVER:
        case CKA_DERIVE:
        case CKA_EXTRACTABLE:
        case CKA_LOCAL:
        case CKA_NEVER_EXTRACTABLE:
        case CKA_ALWAYS_SENSITIVE:
        case CKA_ALWAYS_AUTHENTICATE:
        case CKA_WRAP_WITH_TRUSTED:
            return Kind::Flag;
        case CKA_CLASS:
        case CKA_CERTIFICATE_TYPE:
        case CKA_CERTIFICATE_CATEGORY:
        case CKA_JAVA_MIDP_SECURITY_DOMAIN:
        case CKA_NAME_HASH_ALGORITHM:
        case CKA_KEY_TYPE:
        case CKA_MODULUS_BITS:
        case CKA_KEY_GEN_MECHANISM:
            return Kind::Number;
        default:
            return Kind::Raw;
    }
}

using TypeList = std::initializer_list<CK_ATTRIBUTE_TYPE>;

bool contains(TypeList list, CK_ATTRIBUTE_TYPE type) {
    return std::find(list.begin(), list.end(), type) != list.end();
}

// Attributes open to all three supported classes; allowedFor tests this list before it looks at
// the class.
constexpr TypeList kStorage = {CKA_CLASS, CKA_TOKEN,    CKA_PRIVATE,     CKA_MODIFIABLE,
                               CKA_LABEL, CKA_COPYABLE, CKA_DESTROYABLE, CKA_CONTAINER_NAME};
constexpr TypeList kCertificate = {CKA_CERTIFICATE_TYPE,
                                   CKA_TRUSTED,
                                   CKA_CERTIFICATE_CATEGORY,
                                   CKA_CHECK_VALUE,
                                   CKA_START_DATE,
                                   CKA_END_DATE,
                                   CKA_PUBLIC_KEY_INFO,
                                   CKA_SUBJECT,
                                   CKA_ID,
                                   CKA_ISSUER,
                                   CKA_SERIAL_NUMBER,
                                   CKA_VALUE,
                                   CKA_URL,
                                   CKA_HASH_OF_SUBJECT_PUBLIC_KEY,
                                   CKA_HASH_OF_ISSUER_PUBLIC_KEY,
                                   CKA_JAVA_MIDP_SECURITY_DOMAIN,
                                   CKA_NAME_HASH_ALGORITHM};
constexpr TypeList kKey = {CKA_KEY_TYPE,       CKA_ID,      CKA_START_DATE, CKA_END_DATE,
                           CKA_DERIVE,         CKA_SUBJECT, CKA_MODULUS,    CKA_PUBLIC_EXPONENT,
                           CKA_PUBLIC_KEY_INFO};
constexpr TypeList kPublicKey = {CKA_ENCRYPT, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_WRAP,
                                 CKA_TRUSTED};
constexpr TypeList kPrivateKey = {CKA_SENSITIVE,
                                  CKA_DECRYPT,
                                  CKA_SIGN,
                                  CKA_SIGN_RECOVER,
                                  CKA_UNWRAP,
                                  CKA_EXTRACTABLE,
                                  CKA_WRAP_WITH_TRUSTED,
                                  CKA_ALWAYS_AUTHENTICATE,
                                  CKA_PRIVATE_EXPONENT,
                                  CKA_PRIME_1,
                                  CKA_PRIME_2,
                                  CKA_EXPONENT_1,
                                  CKA_EXPONENT_2,
                                  CKA_COEFFICIENT};
// Values only the token sets.
constexpr TypeList kTokenSet = {CKA_LOCAL, CKA_KEY_GEN_MECHANISM, CKA_ALWAYS_SENSITIVE,
                                CKA_NEVER_EXTRACTABLE, CKA_MODULUS_BITS};
// Values the token works out when it makes a key.
constexpr TypeList kKeyNumbers = {CKA_MODULUS,    CKA_PRIVATE_EXPONENT, CKA_PRIME_1,    CKA_PRIME_2,
                                  CKA_EXPONENT_1, CKA_EXPONENT_2,       CKA_COEFFICIENT};
// The members of kKeyNumbers other than the modulus, which is public; isSensitive guards exactly
// these.
constexpr TypeList kPrivateNumbers = {CKA_PRIVATE_EXPONENT, CKA_PRIME_1,    CKA_PRIME_2,
                                      CKA_EXPONENT_1,       CKA_EXPONENT_2, CKA_COEFFICIENT};

// An unsupported class still passes for the kStorage types, so makeObject refuses such classes
// before it asks.
bool allowedFor(CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type) {
    if (contains(kStorage, type)) {
        return true;
    }
    switch (objectClass) {
        case CKO_CERTIFICATE:
            return contains(kCertificate, type);
        case CKO_PUBLIC_KEY:
            return contains(kKey, type) || contains(kPublicKey, type);
        case CKO_PRIVATE_KEY:
            return contains(kKey, type) || contains(kPrivateKey, type);
        default:
            return false;
    }
}

// Attribute checks shared by every template that makes an object: each attribute belongs to the
// class and is one the caller may set.
CK_RV checkAttributes(const ObjectRecord& tmpl, CK_OBJECT_CLASS objectClass) {
    for (const auto& [type, value] : tmpl.attributes) {
        // This test comes first so that a token-set attribute is reported as read-only; these
        // types are in none of the allowed lists and would otherwise come out as an invalid type.
        if (contains(kTokenSet, type)) {
            return CKR_ATTRIBUTE_READ_ONLY;
        }
        if (!allowedFor(objectClass, type)) {
            return CKR_ATTRIBUTE_TYPE_INVALID;
        }
    }
    // Keys that need a PIN for every use are not offered.
    if (tmpl.flag(CKA_ALWAYS_AUTHENTICATE)) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return CKR_OK;
}

void storageDefaults(ObjectRecord& object, bool privateByDefault) {
    object.setDefaultFlag(CKA_TOKEN, false);
    object.setDefaultFlag(CKA_PRIVATE, privateByDefault);
    object.setDefaultFlag(CKA_MODIFIABLE, true);
    object.setDefaultFlag(CKA_COPYABLE, true);
    object.setDefaultFlag(CKA_DESTROYABLE, true);
    object.setDefault(CKA_LABEL, {});
}

void keyDefaults(ObjectRecord& object, bool generated) {
    object.setDefault(CKA_ID, {});
    object.setDefault(CKA_START_DATE, {});
    object.setDefault(CKA_END_DATE, {});
    object.setDefault(CKA_SUBJECT, {});
    object.setDefaultFlag(CKA_DERIVE, false);
    // Origin and size are overwritten, not defaulted, because they state facts about the key.
    // CKA_MODULUS_BITS is worked out from the stored modulus, so CKA_MODULUS must be set before
    // this function runs.
    object.setFlag(CKA_LOCAL, generated);
    object.setNumber(CKA_KEY_GEN_MECHANISM,
                     generated ? CKM_RSA_PKCS_KEY_PAIR_GEN : CK_UNAVAILABLE_INFORMATION);
    object.setNumber(CKA_MODULUS_BITS, bitLength(*object.find(CKA_MODULUS)));
}

void publicKeyDefaults(ObjectRecord& object, bool generated) {
    storageDefaults(object, false);
    keyDefaults(object, generated);
    object.setDefaultFlag(CKA_ENCRYPT, true);
    object.setDefaultFlag(CKA_VERIFY, true);
    object.setDefaultFlag(CKA_VERIFY_RECOVER, false);
    object.setDefaultFlag(CKA_WRAP, false);
    object.setDefaultFlag(CKA_TRUSTED, false);
}

void privateKeyDefaults(ObjectRecord& object, bool generated) {
    storageDefaults(object, true);
    keyDefaults(object, generated);
    object.setDefaultFlag(CKA_SENSITIVE, true);
    object.setDefaultFlag(CKA_DECRYPT, true);
    object.setDefaultFlag(CKA_SIGN, true);
    object.setDefaultFlag(CKA_SIGN_RECOVER, false);
    object.setDefaultFlag(CKA_UNWRAP, false);
    object.setDefaultFlag(CKA_EXTRACTABLE, false);
    object.setDefaultFlag(CKA_WRAP_WITH_TRUSTED, false);
    object.setDefaultFlag(CKA_ALWAYS_AUTHENTICATE, false);
    // A key that came in from outside has been known outside the token.
    object.setFlag(CKA_ALWAYS_SENSITIVE, generated && object.flag(CKA_SENSITIVE));
    // Both history flags depend on flags defaulted above, so they come last. A generated key whose
    // template names neither flag is sensitive and not extractable, so both become true; an
    // imported key gets false for both.
    object.setFlag(CKA_NEVER_EXTRACTABLE, generated && !object.flag(CKA_EXTRACTABLE));
}

// Measures significant bits, so leading zero bytes in the modulus do not count towards the size.
// The modulus must be present, which makeKey checks first.
bool rsaSizeFits(const ObjectRecord& object) {
    const unsigned bits = bitLength(*object.find(CKA_MODULUS));
    return bits >= kMinRsaBits && bits <= kMaxRsaBits;
}

CK_RV makeCertificate(ObjectRecord& object) {
    const auto type = object.number(CKA_CERTIFICATE_TYPE);
    if (!type) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    if (*type != CKC_X_509) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    const Bytes* value = object.find(CKA_VALUE);
    if (value == nullptr || value->empty()) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    // The token fills in what it can read from the certificate; a value it cannot read is
    // kept as given, with the subject the caller must then supply.
    CertificateFields fields;
    if (certificateFieldsOf(*value, fields)) {
        // setDefault keeps a subject, issuer or serial number the caller gave, even when it
        // differs from the one in the certificate.
        object.setDefault(CKA_SUBJECT, fields.subject);
        object.setDefault(CKA_ISSUER, fields.issuer);
        object.setDefault(CKA_SERIAL_NUMBER, fields.serialNumber);
    } else if (!object.has(CKA_SUBJECT)) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    storageDefaults(object, false);
    object.setDefault(CKA_ID, {});
    // Issuer and serial number are still absent here only when the certificate could not be read
    // and the caller gave none; they then become empty.
    object.setDefault(CKA_ISSUER, {});
    object.setDefault(CKA_SERIAL_NUMBER, {});
    object.setDefaultFlag(CKA_TRUSTED, false);
    object.setDefault(CKA_START_DATE, {});
    object.setDefault(CKA_END_DATE, {});
    // The category is a number attribute, so its default is a zero as wide as CK_ULONG; number
    // would find no value in an empty one.
    Bytes category(sizeof(CK_ULONG), 0);
    object.setDefault(CKA_CERTIFICATE_CATEGORY, std::move(category));
    return CKR_OK;
}

// Builds an imported key, which is why both defaults calls pass false for generated. The checks go
// from cheap to costly: key type, presence, size and, for a private key, a trial signature.
CK_RV makeKey(ObjectRecord& object, bool isPrivate) {
    const auto keyType = object.number(CKA_KEY_TYPE);
    if (!keyType) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    if (*keyType != CKK_RSA) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (!object.has(CKA_MODULUS) || !object.has(CKA_PUBLIC_EXPONENT) ||
        (isPrivate && !object.has(CKA_PRIVATE_EXPONENT))) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    if (!rsaSizeFits(object)) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (!isPrivate) {
        publicKeyDefaults(object, false);
        return CKR_OK;
    }
    // The OpenSSL key is built only to test that the numbers belong together and is dropped on
    // return; the object keeps the numbers as attributes.
    const EvpKey key = rsaPrivateKeyOf(object);
    if (!key || !rsaKeyWorks(key.get())) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    privateKeyDefaults(object, false);
    return CKR_OK;
}

}  // namespace

CK_RV readTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count, ObjectRecord& out) {
    if (attributes == nullptr && count != 0) {
        return CKR_ARGUMENTS_BAD;
    }
    out.attributes.clear();
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& attribute = attributes[i];
        // A null pointer with length 0 is an empty value and is accepted. After this test a
        // nonzero length implies a pointer, which the flag branch relies on when it dereferences
        // data.
        if (attribute.pValue == nullptr && attribute.ulValueLen != 0) {
            return CKR_ARGUMENTS_BAD;
        }
        const Kind kind = kindOf(attribute.type);
        if ((kind == Kind::Flag && attribute.ulValueLen != sizeof(CK_BBOOL)) ||
            (kind == Kind::Number && attribute.ulValueLen != sizeof(CK_ULONG))) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        // A repeated type is refused even when both values are equal; the map could hold only one
        // of them.
        if (out.has(attribute.type)) {
            return CKR_TEMPLATE_INCONSISTENT;
        }
        const auto* data = static_cast<const unsigned char*>(attribute.pValue);
        if (kind == Kind::Flag) {
            // Any nonzero byte becomes CK_TRUE, so 0xFF and 1 are stored alike and the byte
            // comparison in matchesTemplate treats them as equal.
            out.setFlag(attribute.type, *data != CK_FALSE);
        } else {
            out.set(attribute.type, Bytes(data, data + attribute.ulValueLen));
        }
    }
    return CKR_OK;
}

CK_RV makeObject(const ObjectRecord& tmpl, ObjectRecord& object) {
    const auto objectClass = tmpl.number(CKA_CLASS);
    if (!objectClass) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    if (*objectClass != CKO_CERTIFICATE && *objectClass != CKO_PUBLIC_KEY &&
        *objectClass != CKO_PRIVATE_KEY) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (const CK_RV rv = checkAttributes(tmpl, *objectClass); rv != CKR_OK) {
        return rv;
    }
    // The checks so far leave object untouched; from here on it is written, so a later failure
    // leaves it partly filled.
    object = tmpl;
    switch (*objectClass) {
        case CKO_CERTIFICATE:
            return makeCertificate(object);
        case CKO_PUBLIC_KEY:
            return makeKey(object, false);
        default:
            return makeKey(object, true);
    }
}

// Checks both templates before a key is made and gives the size and exponent in the form
// generateRsaKey takes. An empty publicExponent means that the caller asked for none.
CK_RV checkKeyPairTemplates(const ObjectRecord& publicTemplate, const ObjectRecord& privateTemplate,
                            unsigned& bits, Bytes& publicExponent) {
    // Class and key type may be left out, because makeKeyPair sets both; if present they must
    // agree with what will be made.
    const auto classMatches = [](const ObjectRecord& tmpl, CK_OBJECT_CLASS wanted) {
        const auto objectClass = tmpl.number(CKA_CLASS);
        const auto keyType = tmpl.number(CKA_KEY_TYPE);
        return (!objectClass || *objectClass == wanted) && (!keyType || *keyType == CKK_RSA);
    };
    if (!classMatches(publicTemplate, CKO_PUBLIC_KEY) ||
        !classMatches(privateTemplate, CKO_PRIVATE_KEY)) {
        return CKR_TEMPLATE_INCONSISTENT;
    }
    for (const CK_ATTRIBUTE_TYPE type : kKeyNumbers) {
        if (publicTemplate.has(type) || privateTemplate.has(type)) {
            return CKR_TEMPLATE_INCONSISTENT;
        }
    }
    // The exponent is accepted only in the public template; makeKeyPair later stores the key's one
    // value in both objects.
    if (privateTemplate.has(CKA_PUBLIC_EXPONENT)) {
        return CKR_TEMPLATE_INCONSISTENT;
    }
    ObjectRecord publicRest = publicTemplate;
    // CKA_MODULUS_BITS is in kTokenSet and would be refused as read-only, yet here it is the
    // requested size, so it is removed from a copy before the shared check. In the private
    // template it is still refused.
    publicRest.attributes.erase(CKA_MODULUS_BITS);
    if (const CK_RV rv = checkAttributes(publicRest, CKO_PUBLIC_KEY); rv != CKR_OK) {
        return rv;
    }
    if (const CK_RV rv = checkAttributes(privateTemplate, CKO_PRIVATE_KEY); rv != CKR_OK) {
        return rv;
    }
    const auto requested = publicTemplate.number(CKA_MODULUS_BITS);
    if (!requested) {
        return CKR_TEMPLATE_INCOMPLETE;
    }
    // Sizes must be whole bytes: 2049 % 8 leaves 1, so 2049 is refused.
    if (*requested < kMinRsaBits || *requested > kMaxRsaBits || *requested % 8 != 0) {
        return CKR_KEY_SIZE_RANGE;
    }
    bits = static_cast<unsigned>(*requested);
    publicExponent.clear();
    if (const Bytes* exponent = publicTemplate.find(CKA_PUBLIC_EXPONENT)) {
        // Odd, above 1 and no wider than OpenSSL accepts for RSA.
        const unsigned expBits = bitLength(*exponent);
        // The width test also makes back() valid, as an empty exponent has 0 bits. 1 has one bit
        // and is refused, 2 has two bits but is even, 3 passes, and 65537 passes with 17 bits.
        if (expBits < 2 || expBits > 64 || (exponent->back() & 1) == 0) {
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        publicExponent = *exponent;
    }
    return CKR_OK;
}

void setRsaPublicKey(ObjectRecord& object, const RsaComponents& key) {
    object.setNumber(CKA_CLASS, CKO_PUBLIC_KEY);
    object.setNumber(CKA_KEY_TYPE, CKK_RSA);
    object.set(CKA_MODULUS, key.modulus);
    object.set(CKA_PUBLIC_EXPONENT, key.publicExponent);
}

void setRsaPrivateKey(ObjectRecord& object, const RsaComponents& key) {
    object.setNumber(CKA_CLASS, CKO_PRIVATE_KEY);
    object.setNumber(CKA_KEY_TYPE, CKK_RSA);
    object.set(CKA_MODULUS, key.modulus);
    object.set(CKA_PUBLIC_EXPONENT, key.publicExponent);
    object.set(CKA_PRIVATE_EXPONENT, key.privateExponent);
    object.set(CKA_PRIME_1, key.prime1);
    object.set(CKA_PRIME_2, key.prime2);
    object.set(CKA_EXPONENT_1, key.exponent1);
    object.set(CKA_EXPONENT_2, key.exponent2);
    object.set(CKA_COEFFICIENT, key.coefficient);
}

void makeKeyPair(const ObjectRecord& publicTemplate, const ObjectRecord& privateTemplate,
                 const RsaComponents& key, ObjectRecord& publicKey, ObjectRecord& privateKey) {
    publicKey = publicTemplate;
    publicKey.attributes.erase(CKA_MODULUS_BITS);
    // The numbers must go in before the defaults, because keyDefaults reads the modulus to fill in
    // CKA_MODULUS_BITS again.
    setRsaPublicKey(publicKey, key);
    publicKeyDefaults(publicKey, true);

    privateKey = privateTemplate;
    setRsaPrivateKey(privateKey, key);
    privateKeyDefaults(privateKey, true);
}

// Concerns only the private numbers of private keys. For those the answer is false just when
// CKA_SENSITIVE is off and CKA_EXTRACTABLE is on; an object without either flag counts as
// sensitive.
bool isSensitive(const ObjectRecord& object, CK_ATTRIBUTE_TYPE type) {
    return object.objectClass() == CKO_PRIVATE_KEY && contains(kPrivateNumbers, type) &&
           (object.flag(CKA_SENSITIVE) || !object.flag(CKA_EXTRACTABLE));
}

// Values are compared byte for byte, and an attribute the object lacks is a mismatch. An empty
// template matches every object.
bool matchesTemplate(const ObjectRecord& object, const ObjectRecord& tmpl) {
    for (const auto& [type, value] : tmpl.attributes) {
        const Bytes* own = object.find(type);
        if (own == nullptr || *own != value) {
            return false;
        }
    }
    return true;
}

}  // namespace simtoken
