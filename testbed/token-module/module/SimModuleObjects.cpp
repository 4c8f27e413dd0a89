// The object, search, key generation and signing functions of the module.
#include "testbed/token-module/module/Mechanisms.h"
#include "testbed/token-module/module/SimModule.h"
#include "testbed/token-module/store/ObjectRules.h"

#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace simtoken {

// Objects without CKA_PRIVATE set are visible to every session. A private one needs the user login
// kept for the whole slot, so a login made through one session opens it to the slot's other
// sessions too. The security officer does not see private objects, and a slot with no entry in
// slots_ counts as nobody logged in.
bool SimModule::visible(const Session& session, const ObjectRecord& object) const {
    if (!object.flag(CKA_PRIVATE)) {
        return true;
    }
    const auto slot = slots_.find(session.slot);
    return slot != slots_.end() && slot->second.login == Login::User;
}

// Turns a handle into a key through handles_, then looks the key up in the slot's session objects
// or in the token's stored objects. An unknown handle, a vanished object and a private object
// without user login all give the same empty view, so a caller cannot tell them apart. The
// pointers returned are for use under the lock, before the objects they point to are changed or
// removed.
SimModule::ObjectView SimModule::findObject(const Session& session, const TokenRecord& token,
                                            CK_OBJECT_HANDLE handle) {
    const ObjectKey* key = handles_.keyOf(handle);
    if (key == nullptr) {
        return {};
    }
    const ObjectRecord* record = nullptr;
    if (key->sessionObject) {
        // The search covers the session objects of the whole slot, whichever session owns them, so
        // sessions on one slot share them. The same handle used from a session on another slot
        // finds nothing.
        for (const SessionObject& object : slots_[session.slot].sessionObjects) {
            if (object.record.id == key->objectId) {
                record = &object.record;
            }
        }
    } else if (key->serial == token.serial && key->creationId == token.creationId) {
        // Serial and creationId must both match, so a handle made for one token does not reach an
        // object with the same id on another. With creationId 1 in the key and 2 on the token,
        // object 7 is not found even when the serials agree.
        record = token.findObject(key->objectId);
    }
    if (record == nullptr || !visible(session, *record)) {
        return {};
    }
    return {record, key};
}

// The read-only check comes first: a private token object in a read-only session without user
// login answers CKR_SESSION_READ_ONLY, not CKR_USER_NOT_LOGGED_IN. Session objects skip that
// check, so a read-only session may make them.
CK_RV SimModule::checkWriteAccess(const Session& session, bool tokenObject,
                                  bool privateObject) const {
    if (tokenObject && !session.readWrite()) {
        return CKR_SESSION_READ_ONLY;
    }
    const auto slot = slots_.find(session.slot);
    const bool user = slot != slots_.end() && slot->second.login == Login::User;
    return privateObject && !user ? CKR_USER_NOT_LOGGED_IN : CKR_OK;
}

// Gives the record a fresh id from the process-wide counter, replacing any it had, and files it
// under the session's slot. The owner handle is passed in because a Session does not hold its own
// handle.
CK_OBJECT_HANDLE SimModule::storeSessionObject(const Session& session, CK_SESSION_HANDLE owner,
                                               ObjectRecord record) {
    record.id = nextSessionObjectId_++;
    const CK_OBJECT_HANDLE handle = handles_.handleOf(sessionObjectKey(record.id));
    slots_[session.slot].sessionObjects.push_back({owner, std::move(record)});
    return handle;
}

CK_RV SimModule::createObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                              CK_OBJECT_HANDLE_PTR object) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    const TokenRecord* token = nullptr;
    if (const CK_RV rv = findSessionWithToken(handle, session, token); rv != CKR_OK) {
        return rv;
    }
    if (object == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // The template is read and the object built before access is checked, so a bad template is
    // reported ahead of a missing login or a read-only session.
    ObjectRecord tmpl;
    ObjectRecord made;
    if (CK_RV rv = readTemplate(attributes, count, tmpl); rv != CKR_OK) {
        return rv;
    }
    if (CK_RV rv = makeObject(tmpl, made); rv != CKR_OK) {
        return rv;
    }
    // Both flags are taken from the finished object, not from the caller's template, so access is
    // judged on what would really be stored.
    const bool tokenObject = made.flag(CKA_TOKEN);
    if (CK_RV rv = checkWriteAccess(*session, tokenObject, made.flag(CKA_PRIVATE)); rv != CKR_OK) {
        return rv;
    }
    if (!tokenObject) {
        *object = storeSessionObject(*session, handle, std::move(made));
        return CKR_OK;
    }
    // The handle is built after the change succeeds, with the id then found in made. On failure
    // the caller's handle variable is left as it was.
    const CK_RV rv =
        changeToken(*session, [&](TokenRecord& stored) { return stored.addObject(made); });
    if (rv == CKR_OK) {
        *object = handles_.handleOf({token->serial, token->creationId, made.id, false});
    }
    return rv;
}

// An object the session cannot see is reported as an invalid handle, and CKA_DESTROYABLE is
// honoured before any access check. An object that lacks that attribute may be destroyed.
CK_RV SimModule::destroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    const TokenRecord* token = nullptr;
    if (const CK_RV rv = findSessionWithToken(handle, session, token); rv != CKR_OK) {
        return rv;
    }
    const ObjectView view = findObject(*session, *token, object);
    if (view.record == nullptr) {
        return CKR_OBJECT_HANDLE_INVALID;
    }
    if (view.record->has(CKA_DESTROYABLE) && !view.record->flag(CKA_DESTROYABLE)) {
        return CKR_ACTION_PROHIBITED;
    }
    // Copied, since the steps below remove the object and forget its handle, while the key's id is
    // still needed inside the lambdas.
    const ObjectKey key = *view.key;
    // Session objects need no access check here: they do not depend on a read-write session, and
    // findObject has already hidden private ones from a session without user login.
    if (key.sessionObject) {
        auto& objects = slots_[session->slot].sessionObjects;
        std::erase_if(objects, [&](const SessionObject& o) { return o.record.id == key.objectId; });
        handles_.forget(object);
        return CKR_OK;
    }
    if (CK_RV rv = checkWriteAccess(*session, true, view.record->flag(CKA_PRIVATE)); rv != CKR_OK) {
        return rv;
    }
    const CK_RV rv = changeToken(*session, [&](TokenRecord& stored) {
        return stored.removeObject(key.objectId) ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
    });
    // CKR_OBJECT_HANDLE_INVALID means the token as stored no longer held the object, so the handle
    // is dropped then as well. After other failures the handle is kept and the caller can try
    // again.
    if (rv == CKR_OK || rv == CKR_OBJECT_HANDLE_INVALID) {
        handles_.forget(object);
    }
    return rv;
}

CK_RV SimModule::getAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE object,
                                   CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    const TokenRecord* token = nullptr;
    if (const CK_RV rv = findSessionWithToken(handle, session, token); rv != CKR_OK) {
        return rv;
    }
    if (attributes == nullptr && count != 0) {
        return CKR_ARGUMENTS_BAD;
    }
    const ObjectView view = findObject(*session, *token, object);
    if (view.record == nullptr) {
        return CKR_OBJECT_HANDLE_INVALID;
    }
    // Every attribute is answered; the first problem met is the result.
    CK_RV result = CKR_OK;
    // Marks the attribute's length as unavailable and keeps the earliest error. If the second
    // attribute is sensitive and the third has too small a buffer, both are marked, the first and
    // fourth are still filled, and CKR_ATTRIBUTE_SENSITIVE is returned.
    const auto fail = [&result](CK_ATTRIBUTE& attribute, CK_RV rv) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        if (result == CKR_OK) {
            result = rv;
        }
    };
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& attribute = attributes[i];
        const Bytes* value = view.record->find(attribute.type);
        // Sensitivity is tested before anything else, so not even the length of a secret value is
        // given out, and a null pValue does not get round it.
        if (isSensitive(*view.record, attribute.type)) {
            fail(attribute, CKR_ATTRIBUTE_SENSITIVE);
        } else if (value == nullptr) {
            // A null pValue asks for the size alone, which lets a caller allocate a buffer and
            // call again.
            fail(attribute, CKR_ATTRIBUTE_TYPE_INVALID);
        } else if (attribute.pValue == nullptr) {
            attribute.ulValueLen = value->size();
        } else if (attribute.ulValueLen < value->size()) {
            fail(attribute, CKR_BUFFER_TOO_SMALL);
        } else {
            std::memcpy(attribute.pValue, value->data(), value->size());
            attribute.ulValueLen = value->size();
        }
    }
    return result;
}

// Runs the whole search at once and keeps the matching handles in the session, token objects
// before session objects. findObjects then hands out that list, so objects made later do not join
// a search already begun.
CK_RV SimModule::findObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes,
                                 CK_ULONG count) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    const TokenRecord* token = nullptr;
    if (const CK_RV rv = findSessionWithToken(handle, session, token); rv != CKR_OK) {
        return rv;
    }
    if (session->finding) {
        return CKR_OPERATION_ACTIVE;
    }
    ObjectRecord tmpl;
    if (const CK_RV rv = readTemplate(attributes, count, tmpl); rv != CKR_OK) {
        return rv;
    }
    session->found.clear();
    session->nextFound = 0;
    for (const ObjectRecord& object : token->objects) {
        if (visible(*session, object) && matchesTemplate(object, tmpl)) {
            session->found.push_back(
                handles_.handleOf({token->serial, token->creationId, object.id, false}));
        }
    }
    for (const SessionObject& object : slots_[session->slot].sessionObjects) {
        if (visible(*session, object.record) && matchesTemplate(object.record, tmpl)) {
            session->found.push_back(handles_.handleOf(sessionObjectKey(object.record.id)));
        }
    }
    // Set last, so a template that fails to read leaves no search active and the caller can start
    // again without findObjectsFinal.
    session->finding = true;
    return CKR_OK;
}

CK_RV SimModule::findObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR objects,
                             CK_ULONG maxCount, CK_ULONG_PTR count) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    if (const CK_RV rv = findSession(handle, session); rv != CKR_OK) {
        return rv;
    }
    if ((objects == nullptr && maxCount != 0) || count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (!session->finding) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    CK_ULONG given = 0;
    // nextFound carries on from the previous call. With 5 handles found and a maxCount of 2,
    // successive calls give 2, 2, 1 and then 0; the zero count tells the caller that the search is
    // exhausted.
    while (given < maxCount && session->nextFound < session->found.size()) {
        objects[given++] = session->found[session->nextFound++];
    }
    *count = given;
    return CKR_OK;
}

CK_RV SimModule::findObjectsFinal(CK_SESSION_HANDLE handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    if (const CK_RV rv = findSession(handle, session); rv != CKR_OK) {
        return rv;
    }
    if (!session->finding) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    // The list's position is left alone because findObjectsInit sets it back to zero.
    session->finding = false;
    session->found.clear();
    return CKR_OK;
}

// Works in three stages: check everything under the lock, make the key with the lock released,
// then take the lock and check again before storing. The caller's two handles are written at the
// very end, so a failure leaves them untouched.
CK_RV SimModule::generateKeyPair(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                                 CK_ATTRIBUTE_PTR publicTemplate, CK_ULONG publicCount,
                                 CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                                 CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    std::unique_lock<std::mutex> lock(mutex_);
    Session* session = nullptr;
    const TokenRecord* token = nullptr;
    if (const CK_RV rv = findSessionWithToken(handle, session, token); rv != CKR_OK) {
        return rv;
    }
    if (mechanism == nullptr || publicKey == nullptr || privateKey == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (mechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) {
        return CKR_MECHANISM_INVALID;
    }
    if (mechanism->pParameter != nullptr || mechanism->ulParameterLen != 0) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    ObjectRecord publicRequest;
    ObjectRecord privateRequest;
    unsigned bits = 0;
    Bytes exponent;
    // A braced list is evaluated left to right, so the pair check sees both requests already read
    // and fills bits and exponent. All three calls run before the loop starts, and the loop
    // returns the earliest failure.
    for (const CK_RV rv : {readTemplate(publicTemplate, publicCount, publicRequest),
                           readTemplate(privateTemplate, privateCount, privateRequest),
                           checkKeyPairTemplates(publicRequest, privateRequest, bits, exponent)}) {
        if (rv != CKR_OK) {
            return rv;
        }
    }
    const bool publicOnToken = publicRequest.flag(CKA_TOKEN);
    const bool privateOnToken = privateRequest.flag(CKA_TOKEN);
    // A private key whose template does not mention CKA_PRIVATE counts as private, so making one
    // needs the user login unless the template sets the attribute to false.
    const bool privateIsPrivate =
        !privateRequest.has(CKA_PRIVATE) || privateRequest.flag(CKA_PRIVATE);
    // Captures session by reference, so the second call below tests the session found after the
    // wait and not the earlier pointer.
    const auto checkAccess = [&] {
        CK_RV rv = checkWriteAccess(*session, publicOnToken, publicRequest.flag(CKA_PRIVATE));
        return rv != CKR_OK ? rv : checkWriteAccess(*session, privateOnToken, privateIsPrivate);
    };
    if (const CK_RV rv = checkAccess(); rv != CKR_OK) {
        return rv;
    }

    // Making the key takes long; other threads go on meanwhile.
    const std::uint64_t generation = generation_;
    lock.unlock();
    // Uses local values alone, since module state may change while the lock is free. A null result
    // is not acted on until the session has been checked again, so a closed session is reported
    // ahead of a failed generation.
    const EvpKey key = generateRsaKey(bits, exponent);
    lock.lock();
    // initialized_ alone is not enough: a finalize followed by a new initialize during the wait
    // leaves it true. The generation, say 4 now against 3 before, shows that the session belonged
    // to the earlier run.
    if (!initialized_ || generation_ != generation) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    // Both pointers are looked up afresh, because during the wait the session may have been closed
    // or the token replaced, which would leave the old ones dangling.
    if (const CK_RV rv = findSessionWithToken(handle, session, token); rv != CKR_OK) {
        return rv;
    }
    // A logout during the wait can take away the right to make private objects, so the earlier
    // answer no longer counts.
    if (const CK_RV rv = checkAccess(); rv != CKR_OK) {
        return rv;
    }
    RsaComponents components;
    if (!key || !rsaComponentsOf(key.get(), components)) {
        return CKR_FUNCTION_FAILED;
    }
    ObjectRecord madePublic;
    ObjectRecord madePrivate;
    makeKeyPair(publicRequest, privateRequest, components, madePublic, madePrivate);

    if (publicOnToken || privateOnToken) {
        // Both token objects go to the token in one write, or neither does.
        const CK_RV rv = changeToken(*session, [&](TokenRecord& stored) {
            // The objects are added to a copy, which replaces the stored record once both have
            // gone in. If the private key is refused after the public one was accepted, stored
            // still has neither.
            TokenRecord next = stored;
            CK_RV added = publicOnToken ? next.addObject(madePublic) : CKR_OK;
            if (added == CKR_OK && privateOnToken) {
                added = next.addObject(madePrivate);
            }
            if (added == CKR_OK) {
                stored = std::move(next);
            }
            return added;
        });
        if (rv != CKR_OK) {
            return rv;
        }
    }
    // Runs after the token write has succeeded, so with one key on the token and one in the
    // session, a failed write leaves no stray session object. Token objects need just a handle
    // here; session objects are stored now.
    const auto place = [&](ObjectRecord& made, bool onToken) {
        return onToken ? handles_.handleOf({token->serial, token->creationId, made.id, false})
                       : storeSessionObject(*session, handle, std::move(made));
    };
    *publicKey = place(madePublic, publicOnToken);
    *privateKey = place(madePrivate, privateOnToken);
    return CKR_OK;
}

// Checks the mechanism, then the key, and leaves the operation in session->signing, where sign,
// signUpdate and signFinal look for it. A session holds one signing operation at a time.
CK_RV SimModule::signInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                          CK_OBJECT_HANDLE key) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    const TokenRecord* token = nullptr;
    if (const CK_RV rv = findSessionWithToken(handle, session, token); rv != CKR_OK) {
        return rv;
    }
    if (mechanism == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if (session->signing) {
        return CKR_OPERATION_ACTIVE;
    }
    const Mechanism* known = findMechanism(mechanism->mechanism);
    // A mechanism the module knows but that lacks CKF_SIGN is refused just like an unknown one.
    if (known == nullptr || (known->info.flags & CKF_SIGN) == 0) {
        return CKR_MECHANISM_INVALID;
    }
    if (mechanism->pParameter != nullptr || mechanism->ulParameterLen != 0) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    const ObjectView view = findObject(*session, *token, key);
    if (view.record == nullptr) {
        return CKR_KEY_HANDLE_INVALID;
    }
    const ObjectRecord& object = *view.record;
    if (object.objectClass() != CKO_PRIVATE_KEY || object.number(CKA_KEY_TYPE) != CKK_RSA) {
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    if (!object.flag(CKA_SIGN)) {
        return CKR_KEY_FUNCTION_NOT_PERMITTED;
    }
    // Owns a key built from a session object until this method returns. Keys of token objects are
    // asked of the token cache instead, by serial, and signingKey is a plain pointer in both
    // cases.
    EvpKey sessionKey;
    EVP_PKEY* signingKey = nullptr;
    if (view.key->sessionObject) {
        sessionKey = rsaPrivateKeyOf(object);
        signingKey = sessionKey.get();
    } else {
        signingKey = tokens_.privateKey(token->serial, object);
    }
    if (signingKey == nullptr) {
        return CKR_FUNCTION_FAILED;
    }
    return SignOperation::start(mechanism->mechanism, signingKey, session->signing);
}

// Shared end of sign and signFinal. The caller must have checked that an operation is active and
// that signatureLength is not null. Asking for the size, or giving too small a buffer, leaves the
// operation active and its data unread. If 256 bytes are needed and 100 offered, the length
// becomes 256 and the same call can be repeated.
CK_RV SimModule::finishSigning(Session& session, const unsigned char* data, std::size_t size,
                               CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    const std::size_t needed = session.signing->signatureSize();
    if (signature == nullptr) {
        *signatureLength = needed;
        return CKR_OK;
    }
    if (*signatureLength < needed) {
        *signatureLength = needed;
        return CKR_BUFFER_TOO_SMALL;
    }
    // Taking the operation out of the session ends it whatever happens next, so after a success or
    // a failure the caller must start again with signInit.
    std::unique_ptr<SignOperation> operation = std::move(session.signing);
    // signFinal arrives with no data, as its parts were fed in by signUpdate, so the update is
    // skipped.
    CK_RV rv = size == 0 ? CKR_OK : operation->update(data, size);
    Bytes result;
    if (rv == CKR_OK) {
        rv = operation->finish(result);
    }
    if (rv == CKR_OK) {
        // Relies on the result being no longer than signatureSize said, since the buffer was
        // measured against that figure.
        std::memcpy(signature, result.data(), result.size());
        *signatureLength = result.size();
    }
    return rv;
}

CK_RV SimModule::sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLength,
                      CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    if (const CK_RV rv = findSession(handle, session); rv != CKR_OK) {
        return rv;
    }
    if (!session->signing) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    // Bad arguments end the operation, unlike a short buffer, so the caller has to call signInit
    // again.
    if ((data == nullptr && dataLength != 0) || signatureLength == nullptr) {
        session->signing.reset();
        return CKR_ARGUMENTS_BAD;
    }
    return finishSigning(*session, data, dataLength, signature, signatureLength);
}

// Feeds one part into the active operation. Any failure, bad arguments included, drops the
// operation, so a later signFinal answers CKR_OPERATION_NOT_INITIALIZED and cannot sign an
// incomplete message.
CK_RV SimModule::signUpdate(CK_SESSION_HANDLE handle, CK_BYTE_PTR part, CK_ULONG partLength) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    if (const CK_RV rv = findSession(handle, session); rv != CKR_OK) {
        return rv;
    }
    if (!session->signing) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    const CK_RV rv = part == nullptr && partLength != 0
                         ? CKR_ARGUMENTS_BAD
                         : session->signing->update(part, partLength);
    if (rv != CKR_OK) {
        session->signing.reset();
    }
    return rv;
}

CK_RV SimModule::signFinal(CK_SESSION_HANDLE handle, CK_BYTE_PTR signature,
                           CK_ULONG_PTR signatureLength) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    if (const CK_RV rv = findSession(handle, session); rv != CKR_OK) {
        return rv;
    }
    if (!session->signing) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    if (signatureLength == nullptr) {
        session->signing.reset();
        return CKR_ARGUMENTS_BAD;
    }
    // The null data pointer goes with a size of zero, so finishSigning does not read it.
    return finishSigning(*session, nullptr, 0, signature, signatureLength);
}

}  // namespace simtoken

namespace simtoken {

CK_RV SimModule::generateRandom(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length) {
    std::lock_guard<std::mutex> guard(mutex_);
    Session* session = nullptr;
    if (const CK_RV rv = findSession(handle, session); rv != CKR_OK) {
        return rv;
    }
    if (data == nullptr && length != 0) {
        return CKR_ARGUMENTS_BAD;
    }
    // RAND_bytes takes its length as an int, so a larger request, such as 3000000000 bytes, would
    // not survive the cast below.
    if (length > INT_MAX) {
        return CKR_DATA_LEN_RANGE;
    }
    // A zero length succeeds without calling the generator, which also keeps a null data pointer
    // from being used. RAND_bytes answers 1 on success, and anything else becomes
    // CKR_FUNCTION_FAILED.
    return length == 0 || RAND_bytes(data, static_cast<int>(length)) == 1 ? CKR_OK
                                                                          : CKR_FUNCTION_FAILED;
}

}  // namespace simtoken
