#pragma once

#include "platform/Secret.h"
#include "token/TokenContext.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <openssl/x509.h>

// Result of CryptoProvider::generateExportableKeyPair.
enum class ExportKeyResult : int {
    Done = 0,
    BadKeySize = 1,
    NoContext = 2,
    GenerationFailed = 3,
    NoKey = 5,
    ExportFailed = 6,
    Exception = 100,
};

// Result of CryptoProvider::importPrivateKey.
enum class ImportKeyResult : int {
    Done = 0,  // also when the text decodes but is no PKCS#8 RSA key: test the name
    NothingDecoded = 1,
    NoContainer = 2,
    KeyRefused = 3,
    Exception = 100,
};

struct ExportableKeyPair {
    ExportKeyResult code = ExportKeyResult::Done;
    Secret keyText;     // PKCS#8 PrivateKeyInfo in Base64, lines of 64 characters ended by CR LF
    QString errorText;  // "Exception: ..." for code 100
};

struct ImportedPrivateKey {
    ImportKeyResult code = ImportKeyResult::Done;
    QByteArray containerName;  // empty unless a key was stored
    QString errorText;         // "Exception: ..." for code 100
};

enum class PlaceCertificateResult {
    Placed,       // stored with the container's name, or already there
    NoContainer,  // no key pair carries that container name
    OtherKey,     // the certificate's public key is not the container's
    WriteFailed,  // the token refused the certificate object
};

// The key container provider of the token: each key pair lives in a named container, and every
// object made for a container (private key, public key, certificates) carries its name in
// CKA_CONTAINER_NAME. Keys are made, imported and used through the vendor module with a session
// of the provider's own; the user login that the PIN gate made holds for it, as for every session
// of the process.
//
// Use one provider per action, from one thread.
class CryptoProvider {
public:
    CryptoProvider() = default;
    CryptoProvider(const CryptoProvider&) = delete;
    CryptoProvider& operator=(const CryptoProvider&) = delete;

    // A new container with an RSA key pair of 1024 or 2048 bits made on the token; the
    // container's name, or empty on any failure.
    QByteArray generateTokenKeyPair(int keySize);

    // An RSA key pair of 1024 or 2048 bits made in software, stored nowhere, handed out as PKCS#8.
    static ExportableKeyPair generateExportableKeyPair(int keySize);

    // Stores an RSA private key given as PKCS#8 (Base64 with or without PEM armour, hexadecimal,
    // or raw DER) in a new container, with its public key beside it. The text stays the caller's;
    // every copy of it and of the key made here is wiped.
    ImportedPrivateKey importPrivateKey(QByteArrayView keyText);

    // A PKCS#10 request (version 0, no attributes, SHA-1 with RSA) for the subject text, whose
    // components are encoded in the reverse of the order written, signed on the token by the
    // container's key. Base64 of the DER on one line; empty on any failure.
    QString createCertificateRequest(const QString& subject, const QByteArray& containerName);

    // Attaches a certificate to the key pair of the container and stores it on the token.
    PlaceCertificateResult placeCertificate(const QByteArray& containerName, X509* certificate);

private:
    bool openToken();

    TokenContext context_;
};
