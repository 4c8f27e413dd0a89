/*
 * Puts the report's bytes at the chosen path and words the outcome for the holder. save asks
 * mayReplace first and calls WholeFile::write only if that agrees, then narrows the writer's
 * result to a SaveResult. failureText turns that result into the line to show.
 */
#include "report/ReportFile.h"

#include "platform/WholeFile.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace ReportFile {

bool mayReplace(const QString& path) {
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link fails the S_ISREG test below even when it
    // leads to a regular file; stat would follow it.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        // Only ENOENT counts as a free name; after another lstat error the path is refused.
        return errno == ENOENT;
    }
    return S_ISREG(info.st_mode);
}

SaveResult save(const QString& path, const QByteArray& content) {
    if (!mayReplace(path)) {
        return SaveResult::NotRegularFile;
    }
    switch (WholeFile::write(path, content)) {
        case WholeFile::WriteResult::Written:
            return SaveResult::Saved;
        case WholeFile::WriteResult::NoPermission:
            return SaveResult::NoPermission;
        case WholeFile::WriteResult::NoSpace:
            return SaveResult::NoSpace;
        case WholeFile::WriteResult::Stopped:
        case WholeFile::WriteResult::Failed:
            break;
    }
    return SaveResult::Failed;
}

QString failureText(SaveResult result, const QString& path) {
    switch (result) {
        case SaveResult::Saved:
            return QString();
        case SaveResult::NotRegularFile:
            return QStringLiteral("%1 is not a regular file; the report does not replace it")
                .arg(path);
        case SaveResult::NoPermission:
            return QStringLiteral("report not saved to %1: no permission to write there").arg(path);
        case SaveResult::NoSpace:
            return QStringLiteral("report not saved to %1: the disk is full").arg(path);
        case SaveResult::Failed:
            break;
    }
    return QStringLiteral("report not saved to %1: it cannot be written").arg(path);
}

}  // namespace ReportFile
