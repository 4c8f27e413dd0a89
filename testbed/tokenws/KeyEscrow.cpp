#include "testbed/tokenws/KeyEscrow.h"

#include "testbed/tokenws/Base64Lines.h"

#include <QFile>
#include <QScopeGuard>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <vector>

namespace {

EscrowCheck notOpened(const QString& reason) {
    return {false, false, reason};
}

// The escrowed key, parsed from the decrypted bytes; null when they are not one whole PKCS#8
// private key.
EVP_PKEY* privateKeyFrom(const std::vector<unsigned char>& bytes, size_t length) {
    const unsigned char* cursor = bytes.data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, long(length));
    EVP_PKEY* key = nullptr;
    if (info != nullptr && cursor == bytes.data() + length) {
        key = EVP_PKCS82PKEY(info);
    }
    // Frees and wipes the key's copy in the structure.
    PKCS8_PRIV_KEY_INFO_free(info);
    return key;
}

}  // namespace

std::optional<KeyEscrow> KeyEscrow::load(const QString& keyFile, QString* error) {
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(keyFile, file.errorString());
        return std::nullopt;
    }
    const QByteArray pem = file.readAll();
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ERR_clear_error();
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        *error = QStringLiteral("%1 holds no RSA private key").arg(keyFile);
        return std::nullopt;
    }
    return KeyEscrow(key);
}

EscrowCheck KeyEscrow::open(const QByteArray& sealed, const EVP_PKEY* requestKey) const {
    // The connection's TLS reads the same thread's error queue: leave nothing in it.
    const auto clearErrors = qScopeGuard([] { ERR_clear_error(); });
    const std::optional<QByteArray> blocks = decodeBase64Lines(sealed);
    const int blockSize = EVP_PKEY_get_size(key_.get());
    if (!blocks || blocks->isEmpty() || blocks->size() % blockSize != 0) {
        return notOpened(QStringLiteral("not base64 of whole %1-byte blocks").arg(blockSize));
    }

    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(key_.get(), nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        return notOpened(QStringLiteral("the service key cannot decrypt"));
    }
    // Every block leaves at most a block of plain text, so the buffer never grows (a grown buffer
    // would leave a copy of the key behind) and always has a whole block of room left.
    std::vector<unsigned char> plain(size_t(blocks->size()));
    const auto wipe = qScopeGuard([&plain] { OPENSSL_cleanse(plain.data(), plain.size()); });
    size_t used = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(blocks->constData());
    for (qsizetype at = 0; at < blocks->size(); at += blockSize) {
        size_t length = plain.size() - used;
        if (EVP_PKEY_decrypt(context.get(), plain.data() + used, &length, in + at,
                             size_t(blockSize)) != 1) {
            return notOpened(QStringLiteral("block %1 does not decrypt with the service key")
                                 .arg(at / blockSize));
        }
        used += length;
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(privateKeyFrom(plain, used),
                                                            EVP_PKEY_free);
    if (!key) {
        return notOpened(QStringLiteral("the decrypted bytes are not a PKCS#8 private key"));
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        return notOpened(QStringLiteral("the escrowed key is not an RSA key"));
    }
    if (requestKey == nullptr) {
        return {true, false, QStringLiteral("no certificate request to match the key with")};
    }
    if (EVP_PKEY_eq(key.get(), requestKey) != 1) {
        return {true, false, QStringLiteral("the key is not the one of the certificate request")};
    }
    return {true, true, QString()};
}
