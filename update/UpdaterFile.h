#pragma once

#include "platform/HttpDownload.h"

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

// Where the updater comes from and where it goes.
struct UpdaterSource {
    QString url;          // the updater's https address; its signature is url + ".sig"
    QString extraCaFile;  // trusted beside the system's anchors; may be empty
    QString publisherCertificateFile;
    QString directory;  // the private directory; the file is saved there
    QString fileName = QStringLiteral("norvane_dov11_v1_mgr_update.exe");
    qint64 maxBytes = 512LL << 20;  // a longer updater fails
    std::stop_token stop;           // Stop / Cancel: the download ends as a failure
    std::function<void(qint64 received, qint64 expected)> progress;  // from the worker thread
};

// The saved updater after its signature verified: its read-only descriptor, which is what gets
// executed, so the bytes that run are the bytes that were checked. Move-only; closes the
// descriptor when it goes (the file stays).
class VerifiedUpdater {
public:
    VerifiedUpdater(int fd, QString path, QString fileName);
    VerifiedUpdater(VerifiedUpdater&& other) noexcept;
    VerifiedUpdater& operator=(VerifiedUpdater&& other) noexcept;
    VerifiedUpdater(const VerifiedUpdater&) = delete;
    VerifiedUpdater& operator=(const VerifiedUpdater&) = delete;
    ~VerifiedUpdater();

    int fd() const { return fd_; }
    QString path() const { return path_; }

    // Starts the updater from the descriptor, detached, with the file name as its only argument.
    // Empty when it started, else the reason in one line.
    QString start(const QString& workingDirectory) const;

private:
    int fd_ = -1;
    QString path_;
    QString fileName_;
};

struct UpdaterDownload {
    std::optional<VerifiedUpdater> updater;  // set on success
    QString error;                           // why not, in one line
};

// Downloads the signature and then the updater over https, streams the updater into a new file in
// the directory (never whole in memory), and verifies it against the signature and the publisher
// certificate. On any failure nothing is left behind: neither the partial file nor an updater
// under fileName.
UpdaterDownload downloadUpdater(const UpdaterSource& source);

// A request to the download area's update files: the update agent's name, a fresh copy from every
// cache on the way.
HttpRequest updateServerRequest(const QString& url, const QString& extraCaFile,
                                const std::stop_token& stop);
