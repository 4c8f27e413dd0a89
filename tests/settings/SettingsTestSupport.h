#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// Helpers shared by the settings tests.
namespace SettingsTestSupport {

// The throw-away key of the testbed.
inline const QByteArray kTestKey = QByteArrayLiteral("T3stK1eyT3stK2ey");

// Points HOME and XDG_CACHE_HOME at a fresh temporary directory for the object's life, so the
// private directory is made there.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    QString path() const { return dir_.path(); }
    // Where the private directory is expected.
    QString privateDirectory() const;

private:
    QTemporaryDir dir_;
    std::optional<QByteArray> oldHome_;
    std::optional<QByteArray> oldCache_;
};

// A language file as the installation ships it: text as UTF-16LE, zero-padded to whole blocks,
// Triple-DES ECB under key, Base64.
QByteArray languageFileOf(const QString& text, const QByteArray& key = kTestKey);
// Raw bytes enciphered and Base64-encoded as they are (their length must be a multiple of 8).
QByteArray encipherToBase64(const QByteArray& plain, const QByteArray& key = kTestKey);

bool writeFile(const QString& path, const QByteArray& data);

}  // namespace SettingsTestSupport
