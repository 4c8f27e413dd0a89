#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include <memory>
#include <optional>

// What the service found in one escrowed private key. The key itself is never kept.
struct EscrowCheck {
    bool opened = false;      // decrypted into a PKCS#8 RSA private key
    bool matchesCsr = false;  // whose public key is the one of the request it came with
    QString reason;           // why not, when either is false
};

// Opens the private keys that clients escrow with the service: the PKCS#8 DER of the key, cut
// into pieces that each fit one RSA PKCS#1 v1.5 block of the service's key, encrypted to the
// service's certificate, the blocks concatenated and sent as base64 (encryptionId 3).
class KeyEscrow {
public:
    // The service's RSA private key from a PEM file; nothing, with the reason, when it cannot be
    // read.
    static std::optional<KeyEscrow> load(const QString& keyFile, QString* error);

    // requestKey is the public key of the request sent with the escrowed key; null when there is
    // none, and then nothing matches.
    EscrowCheck open(const QByteArray& sealed, const EVP_PKEY* requestKey) const;

private:
    explicit KeyEscrow(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {}

    std::shared_ptr<EVP_PKEY> key_;
};
