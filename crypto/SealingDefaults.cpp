#include "crypto/Sealing.h"

#include "settings/DeploymentSettings.h"

#include <QFile>

namespace Sealing {

namespace {

// A certificate or key container is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxKeyFileBytes = 1 << 20;

// The deployment settings give these files with their full path.
QByteArray readKeyFile(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.read(kMaxKeyFileBytes + 1);
    return bytes.size() > kMaxKeyFileBytes ? QByteArray() : bytes;
}

}  // namespace

QString wrapText(const QString& text) {
    return wrapText(text, DeploymentSettings::installed().tripleDesKey);
}

QString unwrapText(const QString& base64) {
    return unwrapText(base64, DeploymentSettings::installed().tripleDesKey);
}

std::optional<QByteArray> unwrapPin(const QString& base64, int innerLimit) {
    return unwrapPin(base64, innerLimit, DeploymentSettings::installed().tripleDesKey);
}

QString encryptForService(const QString& base64) {
    return encryptForService(base64,
                             readKeyFile(DeploymentSettings::installed().serviceCertificateFile));
}

QString decryptWithClientKey(const QString& base64) {
    const DeploymentSettings& settings = DeploymentSettings::installed();
    return decryptWithClientKey(base64, readKeyFile(settings.clientKeyContainerFile),
                                settings.clientKeyPassword);
}

}  // namespace Sealing
