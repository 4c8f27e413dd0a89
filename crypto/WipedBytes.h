#pragma once

#include <QByteArray>

#include <openssl/crypto.h>

// Clears a buffer that held a PIN, a key or a decrypted secret when the scope ends. A buffer
// still shared with another QByteArray (the caller's result) is left to that owner.
class WipeOnExit {
public:
    explicit WipeOnExit(QByteArray& bytes) : bytes_(bytes) {}
    ~WipeOnExit() {
        if (!bytes_.isEmpty() && bytes_.isDetached()) {
            OPENSSL_cleanse(bytes_.data(), size_t(bytes_.size()));
        }
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    QByteArray& bytes_;
};
