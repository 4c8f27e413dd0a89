#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// What the updater tests share: the test PKI's files, the stand-in updater and signatures made the
// way the publisher makes them.
namespace UpdateFixtures {

// A file of the test PKI, e.g. "publisher.pem".
QString pkiFile(const QString& name);

// The bytes of the build's test-updater program.
QByteArray testUpdaterBytes();

// A detached CMS signature in DER of content by the PKI's certificates and keys named in signers
// (e.g. "publisher"), as openssl cms -sign -binary makes it, with extra options; empty on failure.
QByteArray sign(const QByteArray& content,
                const QStringList& signers = {QStringLiteral("publisher")},
                const QStringList& extra = {});

// The files of an update as the authority publishes them: the version file holding version, the
// test updater and its signature by the publisher, by name.
inline constexpr char kVersionFile[] = "VerIns.ini";
inline constexpr char kUpdater[] = "norvane_dov11_v1_mgr_update.exe";
inline constexpr char kSignature[] = "norvane_dov11_v1_mgr_update.exe.sig";
QMap<QString, QByteArray> publishedUpdate(const QByteArray& version);

}  // namespace UpdateFixtures
