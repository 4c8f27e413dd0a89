#pragma once

#include "settings/TextSource.h"
#include "ui/Dialogs.h"
#include "update/UpdaterFile.h"

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

// How one check for a newer program ended; the numbers are the page's result codes.
enum class UpdateOutcome {
    Downloaded = 0,      // a newer updater is saved and verified
    UpToDate = 1,        // nothing newer, or a version text that cannot be compared
    Unreachable = 2,     // the version file could not be fetched
    DownloadFailed = 4,  // saving, the signature check, Stop or Cancel failed the updater
    NotAVersion = 5,     // the version file holds no version
    Declined = 8,        // the holder did not want the download
};

// Where the check looks and what it trusts.
struct UpdateCheckSettings {
    QString ownVersion;                // empty when the program cannot tell its own version
    QString defaultBase;               // the download area when none is given, ending with "/"
    QString extraCaFile;               // trusted beside the system's anchors; may be empty
    QString publisherCertificateFile;  // the one signer an updater may have
    // The private directory the updater is saved in; nothing when it cannot be made safe.
    std::function<std::optional<QString>()> directory;
    // Whether the machine has a network connection at all.
    std::function<bool()> connected;
};

// What the update page shows while a check runs; called on the check's thread.
class UpdateView {
public:
    virtual ~UpdateView() = default;
    virtual void showSize(const QString& text) = 0;
    virtual void showStatus(const QString& text) = 0;
    // expected is -1 while the length is unknown.
    virtual void showProgress(qint64 received, qint64 expected) = 0;
};

// The check for a newer program in the download area and the download of its updater, silent
// after an insertion, or on the holder's demand with a question before the download and a message
// for every outcome. An updater is handed out only once its signature has verified.
class UpdateCheck {
public:
    UpdateCheck(UpdateCheckSettings settings, UpdateView& view, Dialogs& dialogs, TextSource texts);

    // base: the download area to ask, or empty for the default one.
    std::optional<VerifiedUpdater> automatic(const QString& base, const std::stop_token& stop);
    std::optional<VerifiedUpdater> manual(const QString& base, const std::stop_token& stop);

    // The addresses of the download area's update files.
    static QString versionFileUrl(const QString& base);
    static QString sizeProbeUrl(const QString& base);
    static QString updaterUrl(const QString& base);

private:
    UpdateOutcome checkAndDownload(const QString& base, bool interactive,
                                   const std::stop_token& stop,
                                   std::optional<VerifiedUpdater>& saved);
    bool probeSize(const QString& base, const std::stop_token& stop);
    QString baseOrDefault(const QString& base) const;
    void tell(TextId text, MessageIcon icon);
    void showNothingToDo();

    UpdateCheckSettings settings_;
    UpdateView& view_;
    Dialogs& dialogs_;
    TextSource texts_;
};
