/*
 * Keeps secret bytes in a private heap buffer and overwrites them before the memory is released.
 * Destruction and move assignment both go through clear, while take and takeText also wipe the
 * buffer the secret came from. An empty secret has a null buffer and size 0.
 */
#include "platform/Secret.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

Secret::Secret(QByteArrayView bytes) : size_(bytes.size()) {
    if (size_ > 0) {
        bytes_ = std::make_unique<char[]>(size_t(size_));
        std::memcpy(bytes_.get(), bytes.data(), size_t(size_));
    }
}

Secret Secret::take(QByteArray& bytes) {
    Secret secret{QByteArrayView(bytes)};
    wipeBytes(bytes);
    bytes.clear();
    return secret;
}

Secret Secret::takeText(QString& text) {
    QByteArray utf8 = text.toUtf8();
    wipeText(text);
    text.clear();
    return take(utf8);
}

// Zeroing the other size keeps it in step with its now null buffer.
Secret::Secret(Secret&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

Secret::~Secret() {
    clear();
}

void Secret::clear() {
    if (bytes_) {
        // OPENSSL_cleanse is used because a plain memset just before a free may be optimised away.
        OPENSSL_cleanse(bytes_.get(), size_t(size_));
    }
    bytes_.reset();
    size_ = 0;
}

qsizetype Secret::characterCount() const {
    // Every byte that does not continue a sequence starts a character; a four-byte sequence is
    // one character too, as the holder typed it.
    qsizetype count = 0;
    for (qsizetype i = 0; i < size_; ++i) {
        // Continuation bytes look like 10xxxxxx, so C3 A9 counts as one character.
        if ((static_cast<unsigned char>(bytes_[i]) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

bool Secret::operator==(const Secret& other) const {
    return size_ == other.size_ &&
           (size_ == 0 || CRYPTO_memcmp(bytes_.get(), other.bytes_.get(), size_t(size_)) == 0);
}

void wipeBytes(QByteArray& bytes) {
    // On a shared buffer data() would detach first, and only the new copy would be wiped.
    if (!bytes.isEmpty() && bytes.isDetached()) {
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
}

void wipeText(QString& text) {
    if (!text.isEmpty() && text.isDetached()) {
        OPENSSL_cleanse(text.data(), size_t(text.size()) * sizeof(QChar));
    }
}
