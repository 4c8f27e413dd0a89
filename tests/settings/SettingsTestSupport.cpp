/*
 * Gives the settings tests a throw-away home and language files they can make themselves.
 * TemporaryHome saves two environment variables, redirects them and puts them back on destruction;
 * languageFileOf turns text into padded UTF-16LE and hands it to encipherToBase64.
 */
#include "SettingsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace SettingsTestSupport {

namespace {

// Tells an unset variable (nullopt) from one set to an empty value, so restore() can unset the
// first and set the second.
std::optional<QByteArray> current(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) {
        return std::nullopt;
    }
    return qgetenv(name);
}

void restore(const char* name, const std::optional<QByteArray>& value) {
    if (value) {
        ::setenv(name, value->constData(), 1);
    } else {
        ::unsetenv(name);
    }
}

}  // namespace

// The old values are taken in the initialiser list, before the body overwrites the variables.
TemporaryHome::TemporaryHome() : oldHome_(current("HOME")), oldCache_(current("XDG_CACHE_HOME")) {
    ::setenv("HOME", QFile::encodeName(dir_.path()).constData(), 1);
    ::setenv("XDG_CACHE_HOME",
             QFile::encodeName(dir_.path() + QStringLiteral("/cache")).constData(), 1);
}

TemporaryHome::~TemporaryHome() {
    restore("HOME", oldHome_);
    restore("XDG_CACHE_HOME", oldCache_);
}

// Only composes the expected path; it creates nothing.
QString TemporaryHome::privateDirectory() const {
    return dir_.path() + QStringLiteral("/cache/Norvane/Token Manager v1.0");
}

// The key needs at least 16 bytes, since OpenSSL receives a pointer without a length.
QByteArray encipherToBase64(const QByteArray& plain, const QByteArray& key) {
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
        EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray cipher(plain.size(), '\0');
    int written = 0;
    int finalWritten = 0;
    EVP_EncryptInit_ex(context.get(), EVP_des_ede_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()), nullptr);
    // With padding on, whole blocks would gain an extra one: 8 bytes in, 16 out, more than the
    // cipher buffer holds.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(cipher.data()), &written,
                      reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()));
    EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(cipher.data()) + written,
                        &finalWritten);
    return cipher.toBase64();
}

QByteArray languageFileOf(const QString& text, const QByteArray& key) {
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    // The outer remainder avoids a needless block: 6 bytes get 2 zeros, while 8 bytes get none
    // instead of 8.
    bytes.append(QByteArray((8 - bytes.size() % 8) % 8, '\0'));
    return encipherToBase64(bytes, key);
}

bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as failure, not only a failed open.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

}  // namespace SettingsTestSupport
