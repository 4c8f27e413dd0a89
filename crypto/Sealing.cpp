/*
 * Seals and opens the short texts, PINs and keys exchanged as Base64, by Triple DES with a shared
 * key or by RSA in blocks. The Triple DES openers go through openTripleDes, which decodes, applies
 * a size limit and decrypts; they differ in how they read the plain bytes. The RSA pair gets its
 * key from a certificate or a PKCS#12 container and leaves kind and size checks to the block
 * functions. Failures come back as an empty string or nullopt without a reason. Plain byte buffers
 * are wiped once their result is made, and the RSA functions clear OpenSSL's error queue after
 * using it.
 */
#include "crypto/Sealing.h"

#include "crypto/Base64Text.h"
#include "crypto/OpenSslHandles.h"
#include "crypto/TripleDes.h"
#include "platform/Secret.h"

#include <QDateTime>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace Sealing {

namespace {

// Decoded size above which unwrapText, and the outer layer of unwrapPin, refuse a value.
constexpr qsizetype kMaxSealedBytes = 128;
// PKCS#1 v1.5 encryption padding takes 11 bytes of every block.
constexpr int kPkcs1Overhead = 11;

// CRC-32 register (reflected 0xEDB88320, start 0xFFFFFFFF) without the final inversion.
quint32 checkRegister(QByteArrayView bytes) {
    // zlib returns the register already inverted, so inverting again restores it: "123456789" has
    // the CRC-32 0xCBF43926 and gives 0x340BC6D9 here.
    return ~quint32(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), size_t(bytes.size())));
}

// Lowest byte first, which checkValueHolds depends on: 0x340BC6D9 is appended as D9 C6 0B 34. Each
// of these bytes then cancels the low byte of the register, leaving zero after four.
void appendCheckValue(QByteArray& bytes) {
    const quint32 check = checkRegister(bytes);
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.append(char((check >> shift) & 0xff));
    }
}

// Text followed by its check value runs the register back to zero.
bool checkValueHolds(QByteArrayView bytes) {
    return bytes.size() >= 4 && checkRegister(bytes) == 0;
}

// The text ends at the first zero byte, or at the end of the array when there is none: "abc", a
// zero and two more bytes give "abc".
QString textOfBytes(const QByteArray& bytes) {
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), zero < 0 ? bytes.size() : zero);
}

// The limit applies to the decoded, still encrypted bytes and is tested before decrypting; without
// the argument any size is accepted. The caller has to wipe the result.
template <typename Text>
std::optional<QByteArray> openTripleDes(Text base64, const QByteArray& key,
                                        qsizetype limit = std::numeric_limits<qsizetype>::max()) {
    const std::optional<QByteArray> sealed = Base64Text::decode(base64);
    if (!sealed || sealed->size() > limit) {
        return std::nullopt;
    }
    return TripleDes::decrypt(*sealed, key);
}

EvpPkeyPtr publicKeyOfCertificate(const QByteArray& certificate) {
    X509Ptr x509;
    if (certificate.contains("-----BEGIN")) {
        BioPtr bio(BIO_new_mem_buf(certificate.constData(), int(certificate.size())));
        if (bio) {
            x509.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        }
    } else {
        const unsigned char* der = reinterpret_cast<const unsigned char*>(certificate.constData());
        x509.reset(d2i_X509(nullptr, &der, long(certificate.size())));
    }
    // X509_get_pubkey hands out a reference of its own, so the key stays valid after x509 is freed
    // on return.
    return EvpPkeyPtr(x509 ? X509_get_pubkey(x509.get()) : nullptr);
}

// Null when the container can't be parsed or the password doesn't open it, and also when it holds
// no private key.
EvpPkeyPtr privateKeyOfContainer(const QByteArray& container, const QByteArray& password) {
    const unsigned char* der = reinterpret_cast<const unsigned char*>(container.constData());
    Pkcs12Ptr pkcs12(d2i_PKCS12(nullptr, &der, long(container.size())));
    if (!pkcs12) {
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    if (PKCS12_parse(pkcs12.get(), password.constData(), &key, &certificate, nullptr) != 1) {
        return nullptr;
    }
    // PKCS12_parse passes ownership of both objects to the caller; only the key is wanted.
    X509_free(certificate);
    return EvpPkeyPtr(key);
}

// Size in bytes of an RSA key's modulus; 0 for any other kind of key.
int rsaBlockSize(EVP_PKEY* key) {
    // A null key gives 0 as well, so a key that couldn't be read is turned down by the block
    // functions without a check in their callers.
    return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA ? EVP_PKEY_get_size(key) : 0;
}

QString encryptBlocks(EVP_PKEY* key, const QByteArray& plain) {
    const int blockSize = rsaBlockSize(key);
    // A 2048-bit key has blocks of 256 bytes and takes 245 of plain text in each, so 300 bytes
    // become chunks of 245 and 55 and 512 sealed bytes. A key that isn't RSA gives -11, refused
    // below.
    const int chunkSize = blockSize - kPkcs1Overhead;
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    if (chunkSize <= 0 || !context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        return {};
    }
    QByteArray sealed;
    for (qsizetype at = 0; at < plain.size(); at += chunkSize) {
        const qsizetype length = std::min<qsizetype>(chunkSize, plain.size() - at);
        const qsizetype end = sealed.size();
        sealed.resize(end + blockSize);
        // Capacity on the way in, length on the way out. It is set anew for each block, and a
        // block of another length would break the even division decryptBlocks relies on.
        size_t written = size_t(blockSize);
        if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(sealed.data() + end),
                             &written,
                             reinterpret_cast<const unsigned char*>(plain.constData() + at),
                             size_t(length)) != 1 ||
            written != size_t(blockSize)) {
            return {};
        }
    }
    return Base64Text::encodeWithLineBreaks(sealed);
}

QString decryptBlocks(EVP_PKEY* key, const QByteArray& sealed) {
    const int blockSize = rsaBlockSize(key);
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    if (blockSize <= 0 || sealed.size() % blockSize != 0 || !context ||
        EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        return {};
    }
    // Room for every block from the start, so the plain text is never moved and left behind.
    QByteArray plain;
    plain.reserve(sealed.size());
    // Scratch space of a full block, though the padding leaves less plain text in it. Only the
    // written bytes are appended.
    QByteArray block(blockSize, '\0');
    bool opened = true;
    for (qsizetype at = 0; opened && at < sealed.size(); at += blockSize) {
        size_t written = size_t(blockSize);
        opened = EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(block.data()),
                                  &written,
                                  reinterpret_cast<const unsigned char*>(sealed.constData() + at),
                                  size_t(blockSize)) == 1;
        if (opened) {
            plain.append(block.constData(), qsizetype(written));
        }
    }
    // One block that fails to open discards the whole text, the blocks already opened included;
    // both buffers are wiped either way.
    const QString text = opened ? Base64Text::encodeWithLineBreaks(plain) : QString();
    wipeBytes(block);
    wipeBytes(plain);
    return text;
}

}  // namespace

// Seals the text, "#", the time in seconds and the check value: "abc" at second 1000 becomes
// "abc#1000" plus 4 bytes, 12 in all before encryption.
QString wrapText(const QString& text, const QByteArray& tripleDesKey) {
    // The seconds are cut to 32 bits and read as signed, so the number turns negative from
    // 2147483648 on.
    const qint32 now = qint32(quint32(QDateTime::currentSecsSinceEpoch()));
    QByteArray plain = (text + u'#' + QString::number(now)).toUtf8();
    plain.reserve(plain.size() + 4);  // the check value goes in without moving the text
    appendCheckValue(plain);
    const std::optional<QByteArray> sealed = TripleDes::encrypt(plain, tripleDesKey);
    wipeBytes(plain);
    return sealed ? Base64Text::encode(*sealed) : QString();
}

// The check value is tested over all decrypted bytes, those behind a zero byte included, before
// any text is taken. An empty result can mean a failure or an empty text.
QString unwrapText(const QString& base64, const QByteArray& tripleDesKey) {
    std::optional<QByteArray> plain = openTripleDes(base64, tripleDesKey, kMaxSealedBytes);
    if (!plain) {
        return {};
    }
    const QString text = checkValueHolds(*plain) ? textOfBytes(*plain) : QString();
    wipeBytes(*plain);
    return text;
}

// Opens two layers under the same key. The outer one holds a prefix, "#" and the Base64 of the
// inner one, up to a zero byte or the end; the prefix is ignored. innerLimit bounds the inner
// layer's encrypted size, not the length of the PIN.
std::optional<QByteArray> unwrapPin(const QString& base64, int innerLimit,
                                    const QByteArray& tripleDesKey) {
    std::optional<QByteArray> outer = openTripleDes(base64, tripleDesKey, kMaxSealedBytes);
    if (!outer) {
        return std::nullopt;
    }
    const qsizetype zero = outer->indexOf('\0');
    const qsizetype innerEnd = zero < 0 ? outer->size() : zero;
    // The first "#" separates. A prefix holding one itself would leave another in the Base64,
    // which then fails to decode.
    const qsizetype hash = QByteArrayView(outer->constData(), innerEnd).indexOf('#');
    std::optional<QByteArray> pin;
    if (hash >= 0) {
        // With "ab#QUI=" before the zero byte, innerEnd is 7 and hash is 2, so the view starts at
        // 3 and covers 7 - 2 - 1 = 4 characters. It points into outer, which therefore can't be
        // wiped until the inner layer is opened.
        const QByteArrayView inner(outer->constData() + hash + 1, innerEnd - hash - 1);
        pin = openTripleDes(inner, tripleDesKey, innerLimit);
    }
    wipeBytes(*outer);
    if (!pin) {
        return std::nullopt;
    }
    const qsizetype pinZero = pin->indexOf('\0');
    if (pinZero >= 0) {
        // Truncating only shortens the length and would leave the bytes behind the PIN in the
        // buffer, so they are cleared first.
        OPENSSL_cleanse(pin->data() + pinZero, size_t(pin->size() - pinZero));
        pin->truncate(pinZero);
    }
    return pin;
}

// Takes Base64 with or without armour lines and encrypts the decoded bytes, not the text. The
// certificate may be PEM or DER.
QString encryptForService(const QString& base64, const QByteArray& serviceCertificate) {
    std::optional<QByteArray> plain = Base64Text::decodeArmoured(base64);
    if (!plain || plain->isEmpty()) {
        return {};
    }
    const EvpPkeyPtr key = publicKeyOfCertificate(serviceCertificate);
    const QString sealed = encryptBlocks(key.get(), *plain);
    wipeBytes(*plain);
    ERR_clear_error();
    return sealed;
}

// The result is again Base64, in lines of 64 characters, not the plain bytes.
QString decryptWithClientKey(const QString& base64, const QByteArray& keyContainer,
                             const QByteArray& containerPassword) {
    const std::optional<QByteArray> sealed = Base64Text::decode(base64);
    if (!sealed) {
        return {};
    }
    const EvpPkeyPtr key = privateKeyOfContainer(keyContainer, containerPassword);
    const QString plain = decryptBlocks(key.get(), *sealed);
    ERR_clear_error();
    return plain;
}

QString decryptWithKeyText(const QString& base64, const QString& keyText) {
    // The cut counts characters before the conversion, so the key has kKeySize bytes when the text
    // is ASCII and at least that long.
    QByteArray key = keyText.left(TripleDes::kKeySize).toUtf8();
    std::optional<QByteArray> plain = openTripleDes(base64, key);
    wipeBytes(key);
    if (!plain) {
        return {};
    }
    const QString text = Base64Text::encodeWithLineBreaks(*plain);
    wipeBytes(*plain);
    return text;
}

}  // namespace Sealing
