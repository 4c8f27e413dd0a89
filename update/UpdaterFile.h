#pragma once

// Placeholder with the agreed interface; replaced by the real header at merge.
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

struct UpdaterSource {
    QString url;
    QString extraCaFile;
    QString publisherCertificateFile;
    QString directory;
    QString fileName = QStringLiteral("norvane_dov11_v1_mgr_update.exe");
    qint64 maxBytes = 512LL << 20;
    std::stop_token stop;
    std::function<void(qint64 received, qint64 expected)> progress;
};

class VerifiedUpdater {
public:
    VerifiedUpdater(VerifiedUpdater&&) noexcept;
    VerifiedUpdater& operator=(VerifiedUpdater&&) noexcept;
    ~VerifiedUpdater();
    int fd() const;
    QString path() const;
    QString start(const QString& workingDirectory);
};

struct UpdaterDownload {
    std::optional<VerifiedUpdater> updater;
    QString error;
};

UpdaterDownload downloadUpdater(const UpdaterSource& source);
