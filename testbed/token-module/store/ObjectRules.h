#pragma once

#include "testbed/token-module/store/KeyMaterial.h"
#include "testbed/token-module/store/ObjectRecord.h"

#include <p11-kit/pkcs11.h>

namespace simtoken {

// The token's rules for objects: which attributes each kind of object takes, their defaults and
// the values the token works out itself. Certificates, RSA public keys and RSA private keys are
// the kinds it keeps; every object may carry a container name.

// Copies a caller's template. CKR_ARGUMENTS_BAD for null pointers, CKR_ATTRIBUTE_VALUE_INVALID
// when a flag or number has the wrong size, CKR_TEMPLATE_INCONSISTENT for a repeated attribute.
CK_RV readTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count, ObjectRecord& out);

// A complete object for C_CreateObject.
CK_RV makeObject(const ObjectRecord& tmpl, ObjectRecord& object);

// Checks the templates of C_GenerateKeyPair and gives the key size and public exponent asked
// for (empty: the default).
CK_RV checkKeyPairTemplates(const ObjectRecord& publicTemplate, const ObjectRecord& privateTemplate,
                            unsigned& bits, Bytes& publicExponent);
// The two objects of a generated key pair.
// The class, key type and RSA numbers of a public or a private key object.
void setRsaPublicKey(ObjectRecord& object, const RsaComponents& key);
void setRsaPrivateKey(ObjectRecord& object, const RsaComponents& key);

void makeKeyPair(const ObjectRecord& publicTemplate, const ObjectRecord& privateTemplate,
                 const RsaComponents& key, ObjectRecord& publicKey, ObjectRecord& privateKey);

// Whether the attribute's value must not leave the token.
bool isSensitive(const ObjectRecord& object, CK_ATTRIBUTE_TYPE type);

// Whether the object has every attribute of the template with the same value.
bool matchesTemplate(const ObjectRecord& object, const ObjectRecord& tmpl);

// RSA key sizes the token makes and uses.
constexpr unsigned kMinRsaBits = 1024;
constexpr unsigned kMaxRsaBits = 2048;

}  // namespace simtoken
