/*
 * Finds out whether the download area has a newer version and, if so, fetches its updater. The
 * automatic check goes straight to checkAndDownload, while manual first probes the updater's size
 * and afterwards tells the holder how it went. The requests are made one after another and the
 * caller waits for each, so a check belongs on a worker thread. The stop token goes into each
 * request, and a VerifiedUpdater comes back only from a completed download.
 */
#include "update/UpdateCheck.h"

#include "platform/HttpDownload.h"
#include "update/VersionCompare.h"

#include <utility>

namespace {

constexpr char kVersionFile[] = "VerIns.ini";
constexpr char kUpdaterFile[] = "norvane_dov11_v1_mgr_update.exe";
constexpr char kProgramFile[] = "norvane_dov11_v1_mgr.exe";
// The version file holds a handful of characters; more than this is not a version file.
constexpr qint64 kVersionFileBytes = 4096;

bool answeredOk(const HttpResponse& response) {
    return response.answered && response.status == 200;
}

}  // namespace

UpdateCheck::UpdateCheck(UpdateCheckSettings settings, UpdateView& view, Dialogs& dialogs,
                         TextSource texts)
    : settings_(std::move(settings)), view_(view), dialogs_(dialogs), texts_(std::move(texts)) {}

QString UpdateCheck::versionFileUrl(const QString& base) {
    // The download area answers the doubled separator; its addresses are formed this way.
    return base + QLatin1Char('/') + QLatin1String(kVersionFile);
}

QString UpdateCheck::sizeProbeUrl(const QString& base) {
    return base + QLatin1Char('/') + QLatin1String(kUpdaterFile);
}

// Unlike the other two addresses this one adds no separator, so base must bring its own: "area/"
// gives "area/" plus the file name here, and "area//" plus the same name in sizeProbeUrl.
QString UpdateCheck::updaterUrl(const QString& base) {
    return base + QLatin1String(kUpdaterFile);
}

QString UpdateCheck::baseOrDefault(const QString& base) const {
    return base.isEmpty() ? settings_.defaultBase : base;
}

void UpdateCheck::tell(TextId text, MessageIcon icon) {
    dialogs_.showMessage(texts_(text), texts_(TextId::Caption), icon);
}

void UpdateCheck::showNothingToDo() {
    view_.showSize(texts_(TextId::UpdateSizeNone));
    view_.showStatus(texts_(TextId::UpdateStatusReady));
}

// Asks no question and shows no message. Failures leave the size and status texts untouched, and
// so does a download, whose updater is simply returned.
std::optional<VerifiedUpdater> UpdateCheck::automatic(const QString& base,
                                                      const std::stop_token& stop) {
    std::optional<VerifiedUpdater> saved;
    if (checkAndDownload(baseOrDefault(base), false, stop, saved) == UpdateOutcome::UpToDate) {
        showNothingToDo();
    }
    return saved;
}

std::optional<VerifiedUpdater> UpdateCheck::manual(const QString& base,
                                                   const std::stop_token& stop) {
    const QString area = baseOrDefault(base);
    // The probe comes first, so an unreachable server is reported before any version is compared
    // or any question asked.
    if (!probeSize(area, stop)) {
        tell(TextId::UpdateServerUnreachable, MessageIcon::Error);
        view_.showStatus(texts_(TextId::UpdateServerUnreachable));
        return std::nullopt;
    }
    std::optional<VerifiedUpdater> saved;
    switch (checkAndDownload(area, true, stop, saved)) {
        case UpdateOutcome::UpToDate:
            // With QtDialogs this returns after the holder has answered, so the page's texts
            // change once the message is gone.
            tell(TextId::UpToDate, MessageIcon::Information);
            showNothingToDo();
            break;
        case UpdateOutcome::Downloaded:
            tell(TextId::UpdateDownloaded, MessageIcon::Information);
            view_.showStatus(texts_(TextId::UpdateDownloaded));
            break;
        case UpdateOutcome::Declined:
            showNothingToDo();
            break;
        case UpdateOutcome::Unreachable:
        case UpdateOutcome::DownloadFailed:
        case UpdateOutcome::NotAVersion:
            tell(TextId::UpdateFailed, MessageIcon::Warning);
            view_.showStatus(texts_(TextId::UpdateStatusFailed));
            break;
    }
    return saved;
}

bool UpdateCheck::probeSize(const QString& base, const std::stop_token& stop) {
    // An unset connected function fails the probe just as a missing connection does.
    if (!settings_.connected || !settings_.connected()) {
        return false;
    }
    view_.showStatus(texts_(TextId::UpdateStatusChecking));
    HttpRequest request = updateServerRequest(sizeProbeUrl(base), settings_.extraCaFile, stop);
    request.headersOnly = true;
    const HttpResponse response = HttpDownload::get(request);
    if (!answeredOk(response) || response.contentLength < 0) {
        return false;
    }
    // Whole kilobytes, rounded down: 1536000 bytes show as 1500, and 1023 bytes as 0.
    view_.showSize(QStringLiteral("%1  KB").arg(response.contentLength / 1024));
    return true;
}

UpdateOutcome UpdateCheck::checkAndDownload(const QString& base, bool interactive,
                                            const std::stop_token& stop,
                                            std::optional<VerifiedUpdater>& saved) {
    HttpRequest request = updateServerRequest(versionFileUrl(base), settings_.extraCaFile, stop);
    request.maxBytes = kVersionFileBytes;
    const HttpResponse versionFile = HttpDownload::get(request);
    if (!answeredOk(versionFile)) {
        return UpdateOutcome::Unreachable;
    }
    // A server may answer 200 with an ordinary page; a body that does not look like a version is
    // turned away before compare reads it.
    if (!VersionCompare::looksLikeVersion(versionFile.body)) {
        return UpdateOutcome::NotAVersion;
    }
    // Every order but Newer ends here, so an equal version is not fetched again.
    if (VersionCompare::compare(settings_.ownVersion, versionFile.body) !=
        VersionCompare::Order::Newer) {
        return UpdateOutcome::UpToDate;
    }
    // The short circuit keeps the silent check from asking. A No, which QtDialogs also answers
    // while the window is closing, gives Declined.
    if (interactive &&
        !dialogs_.ask(fillTexts(texts_(TextId::UpdateQuestion), {QLatin1String(kProgramFile)}),
                      texts_(TextId::Caption), MessageIcon::Question, QuestionButtons::YesNo)) {
        return UpdateOutcome::Declined;
    }
    const std::optional<QString> directory =
        settings_.directory ? settings_.directory() : std::nullopt;
    if (!directory) {
        return UpdateOutcome::DownloadFailed;
    }
    UpdaterSource source;
    source.url = updaterUrl(base);
    source.extraCaFile = settings_.extraCaFile;
    source.publisherCertificateFile = settings_.publisherCertificateFile;
    source.directory = *directory;
    source.stop = stop;
    source.progress = [this](qint64 received, qint64 expected) {
        view_.showProgress(received, expected);
    };
    UpdaterDownload download = downloadUpdater(source);
    if (!download.updater) {
        return UpdateOutcome::DownloadFailed;
    }
    // Written on success alone, so for every other outcome both callers return an empty optional.
    saved = std::move(download.updater);
    return UpdateOutcome::Downloaded;
}
