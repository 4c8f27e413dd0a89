#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The files of an update as the authority publishes them: the version file, the test updater
// and its signature by the test PKI's publisher, made by testbed/updater/publish-update.
struct PublishedUpdate {
    static constexpr char kVersionFile[] = "VerIns.ini";
    static constexpr char kUpdater[] = "norvane_dov11_v1_mgr_update.exe";
    static constexpr char kSignature[] = "norvane_dov11_v1_mgr_update.exe.sig";

    // File name to content; empty when publishing failed (the test has failed then too).
    static QMap<QString, QByteArray> make(const QString& version);
    // The publisher certificate that the update's signature must carry.
    static QString publisherCertificate();
};
