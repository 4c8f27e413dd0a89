#pragma once

#include <QJsonArray>
#include <QString>

#include <openssl/evp.h>

#include <memory>
#include <optional>

// Hands a key the authority holds in escrow back to the client, for a re-issue with the old key
// pair. A work item names the key as {"escrowedKey": {"keyFile": PEM file, "encryptionId": id}}
// and is answered with the key's PKCS#8 DER in pkcs8PrivateKey, sealed by id:
// - 3: in RSA PKCS#1 v1.5 blocks to the public key of the client key container;
// - 1: under two-key triple DES with a fresh key text, the key text's bytes sealed as for id 3
//   in encryptionKey. The client takes the first 16 characters of the base64 of what it opens as
//   the key text, so the service seals 12 random bytes, whose base64 is exactly those 16.
class KeyHandout {
public:
    // The client's public key, from its certificate (PEM); nothing, with the reason, when it
    // cannot be read.
    static std::optional<KeyHandout> load(const QString& clientCertificateFile, QString* error);

    // Checks every "escrowedKey" of the work items: its file, relative to directory, holds an
    // RSA private key and its encryptionId is 1 or 3. False, with the reason, otherwise.
    static bool checkItems(const QJsonArray& items, const QString& directory, QString* error);

    // The items with every "escrowedKey" replaced by the sealed key, afresh for every call;
    // nothing, with the reason, when one cannot be sealed.
    std::optional<QJsonArray> sealItems(const QJsonArray& items, const QString& directory,
                                        QString* error) const;

private:
    explicit KeyHandout(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {}

    // bytes in RSA PKCS#1 v1.5 blocks to the client's key, base64 with line breaks.
    std::optional<QString> sealToClient(const QByteArray& bytes) const;

    std::shared_ptr<EVP_PKEY> key_;
};
