#pragma once

#include "crypto/Sealing.h"
#include "requests/RequestSubmission.h"
#include "tests/service/ReferenceServiceProcess.h"

#include <QFile>
#include <QSettings>

// The key sealing of a submission with the test PKI's service certificate and client key
// container, as an install made by testbed/ca/write-install has them.
inline RequestSubmission::KeySealing testbedKeySealing() {
    const auto read = [](const QString& name) {
        QFile file(ReferenceServiceProcess::pkiFile(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray service = read(QStringLiteral("service.pem"));
    const QByteArray container = read(QStringLiteral("client.p12"));
    const QByteArray password =
        QSettings(qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/testbed/secrets.ini"),
                  QSettings::IniFormat)
            .value(QStringLiteral("keys/clientKeyPassword"))
            .toByteArray();
    return {[service](const QString& pkcs8) { return Sealing::encryptForService(pkcs8, service); },
            [container, password](const QString& sealed) {
                return Sealing::decryptWithClientKey(sealed, container, password);
            }};
}
