/*
 * Takes RSA private keys out of PEM files and puts them into work items, sealed so that the holder
 * of the client certificate's private key can open them. load keeps the certificate's public key
 * in a KeyHandout. checkItems and sealItems take the same path for an item, escrowedKeyOf for what
 * is asked and readPkcs8 for the key's DER; sealItems goes on to sealToClient, with triple DES for
 * the DER when encryptionId is 1. The first failure ends the whole call with its reason in error,
 * so a caller gets no partial list.
 */
#include "testbed/tokenws/KeyHandout.h"

#include "crypto/Base64Text.h"
#include "crypto/TripleDes.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

// Random bytes whose base64 is the 16-character key text.
constexpr int kKeyTextSeedBytes = 12;

// keyFile is already resolved against the directory, so it can be opened, and named in an error,
// as it stands.
struct EscrowedKey {
    QString keyFile;
    int encryptionId = 0;
};

std::optional<EscrowedKey> escrowedKeyOf(const QJsonValue& spec, const QString& directory,
                                         QString* error) {
    // A spec that is not an object reads as an empty one, and a missing or non-numeric
    // encryptionId reads as 0, so both are turned down by the one check below.
    const QJsonValue keyFile = spec.toObject().value(QStringLiteral("keyFile"));
    const int encryptionId = spec.toObject().value(QStringLiteral("encryptionId")).toInt();
    if (!keyFile.isString() || (encryptionId != 1 && encryptionId != 3)) {
        *error = QStringLiteral(
            "escrowedKey needs a \"keyFile\" text and an \"encryptionId\" of 1 or 3");
        return std::nullopt;
    }
    // An absolute keyFile is kept as it is; a relative one goes under directory.
    return EscrowedKey{QDir(directory).filePath(keyFile.toString()), encryptionId};
}

// The array must be the only owner of its bytes: data() detaches a shared one, and then only the
// new copy would be overwritten. OPENSSL_cleanse is used because a plain memset before destruction
// may be optimised away.
void wipe(QByteArray& bytes) {
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

// The PKCS#8 DER of the RSA private key in a PEM file; the caller wipes it.
std::optional<QByteArray> readPkcs8(const QString& path, QString* error) {
    // The connection's TLS reads the same thread's error queue: leave nothing in it.
    const auto clearErrors = qScopeGuard([] { ERR_clear_error(); });
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QByteArray pem = file.readAll();
    // Declared before the BIO, which reads straight from pem's memory, so on every return the BIO
    // is freed first and the bytes are overwritten after it.
    const auto wipePem = qScopeGuard([&pem] { wipe(pem); });
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        *error = QStringLiteral("%1 holds no RSA private key").arg(path);
        return std::nullopt;
    }
    // Freeing the structure wipes its copy of the key.
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        EVP_PKEY2PKCS8(key.get()), PKCS8_PRIV_KEY_INFO_free);
    // With a null output the encoder only measures, which gives the size for the one allocation
    // below.
    const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr) : -1;
    if (length <= 0) {
        *error = QStringLiteral("the key of %1 has no PKCS#8 form").arg(path);
        return std::nullopt;
    }
    // Sized once, so that no copy of the key is left behind in a grown buffer.
    QByteArray der(length, '\0');
    // The encoder moves the pointer it is given past what it wrote, so it gets a separate one and
    // der keeps its start.
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
    return der;
}

}  // namespace

std::optional<KeyHandout> KeyHandout::load(const QString& clientCertificateFile, QString* error) {
    const auto clearErrors = qScopeGuard([] { ERR_clear_error(); });
    QFile file(clientCertificateFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            QStringLiteral("cannot read %1: %2").arg(clientCertificateFile, file.errorString());
        return std::nullopt;
    }
    const QByteArray pem = file.readAll();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    // X509_get_pubkey hands out a reference of its own: it outlives the certificate and has to be
    // released here on failure or taken over by the KeyHandout.
    EVP_PKEY* key = certificate ? X509_get_pubkey(certificate.get()) : nullptr;
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        *error =
            QStringLiteral("%1 holds no certificate with an RSA key").arg(clientCertificateFile);
        return std::nullopt;
    }
    return KeyHandout(key);
}

// Does the same reading as sealItems but seals nothing, so it needs no client certificate and can
// run ahead of the first request. Items without an escrowedKey pass, and the first bad one stops
// the loop with the reason its helper has set.
bool KeyHandout::checkItems(const QJsonArray& items, const QString& directory, QString* error) {
    for (const QJsonValue& item : items) {
        const QJsonValue spec = item.toObject().value(QStringLiteral("escrowedKey"));
        if (spec.isUndefined()) {
            continue;
        }
        const std::optional<EscrowedKey> escrowed = escrowedKeyOf(spec, directory, error);
        std::optional<QByteArray> der =
            escrowed ? readPkcs8(escrowed->keyFile, error) : std::nullopt;
        if (!der) {
            return false;
        }
        // Only the fact that the key could be read matters here, so its bytes go at once.
        wipe(*der);
    }
    return true;
}

// Works on a copy of each item and builds a new array, so the items given stay as they are and can
// be sealed again. Key files are read anew on each call.
std::optional<QJsonArray> KeyHandout::sealItems(const QJsonArray& items, const QString& directory,
                                                QString* error) const {
    QJsonArray sealed;
    for (const QJsonValue& value : items) {
        QJsonObject item = value.toObject();
        const QJsonValue spec = item.value(QStringLiteral("escrowedKey"));
        if (spec.isUndefined()) {
            sealed.append(value);
            continue;
        }
        const std::optional<EscrowedKey> escrowed = escrowedKeyOf(spec, directory, error);
        std::optional<QByteArray> der =
            escrowed ? readPkcs8(escrowed->keyFile, error) : std::nullopt;
        if (!der) {
            return std::nullopt;
        }
        // Covers the early returns below as well as the normal end of the round.
        const auto wipeDer = qScopeGuard([&der] { wipe(*der); });

        std::optional<QString> privateKey;
        if (escrowed->encryptionId == 3) {
            privateKey = sealToClient(*der);
        } else {
            QByteArray seed(kKeyTextSeedBytes, '\0');
            QByteArray keyText;
            const auto wipeKey = qScopeGuard([&] {
                wipe(seed);
                wipe(keyText);
            });
            if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), int(seed.size())) != 1) {
                *error = QStringLiteral("no random bytes for a key text");
                return std::nullopt;
            }
            // 12 bytes are 96 bits, or 16 base64 characters of 6 bits with no "=" padding. Those
            // characters, not the bytes, are the triple-DES key.
            keyText = seed.toBase64();
            // The client gets the 12 bytes and encodes them itself, so seed is sealed here and not
            // keyText.
            const std::optional<QString> encryptionKey = sealToClient(seed);
            std::optional<QByteArray> cipher = TripleDes::encrypt(*der, keyText);
            // Both parts are needed to open the key; if either is missing, privateKey stays empty
            // and the check below fails the call.
            if (encryptionKey && cipher) {
                item.insert(QStringLiteral("encryptionKey"), *encryptionKey);
                privateKey = Base64Text::encodeWithLineBreaks(*cipher);
            }
        }
        if (!privateKey) {
            *error = QStringLiteral("the key of %1 cannot be sealed").arg(escrowed->keyFile);
            return std::nullopt;
        }
        item.remove(QStringLiteral("escrowedKey"));
        item.insert(QStringLiteral("pkcs8PrivateKey"), *privateKey);
        item.insert(QStringLiteral("encryptionId"), escrowed->encryptionId);
        sealed.append(item);
    }
    return sealed;
}

// PKCS#1 v1.5 takes at most the modulus size less 11 bytes at a time, so longer input is cut into
// pieces. With a 2048-bit key, 1218 bytes go in as four pieces of 245 and one of 238, and come out
// as five blocks of 256, 1280 bytes before base64.
std::optional<QString> KeyHandout::sealToClient(const QByteArray& bytes) const {
    const auto clearErrors = qScopeGuard([] { ERR_clear_error(); });
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(key_.get(), nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        return std::nullopt;
    }
    const qsizetype blockSize = EVP_PKEY_get_size(key_.get());
    const qsizetype pieceSize = blockSize - RSA_PKCS1_PADDING_SIZE;
    QByteArray blocks;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize) {
        QByteArray block(blockSize, '\0');
        // Set anew for each piece: the call reads it as the room in block and overwrites it with
        // the length written.
        size_t length = size_t(blockSize);
        if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(block.data()), &length,
                             in + at, size_t(std::min(pieceSize, bytes.size() - at))) != 1) {
            return std::nullopt;
        }
        blocks.append(block.left(qsizetype(length)));
    }
    return Base64Text::encodeWithLineBreaks(blocks);
}
