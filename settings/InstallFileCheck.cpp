/*
 * Walks a path from the root, name by name, judging each directory, link and the final file by
 * owner and write bits, and returns the first problem as text or an empty string. The walk in
 * problemWith has two pieces of state: the directory reached so far and the names still to follow.
 * A directory moves the first forward, a link puts the names of its target in front of the second,
 * and anything else ends the walk. The helpers before it only build paths or judge an lstat result
 * that problemWith hands them.
 */
#include "settings/InstallFileCheck.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace InstallFileCheck {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// The effective user counts, since the kernel decides file access by it and not by the real user.
bool trustedOwner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

QString shown(const QByteArray& path) {
    return QFile::decodeName(path);
}

QByteArray childOf(const QByteArray& dir, const QByteArray& name) {
    return dir == "/" ? "/" + name : dir + '/' + name;
}

// Both "/" and "/usr" give "/", so ".." at the root stays there, as it does for the kernel.
QByteArray parentOf(const QByteArray& dir) {
    const qsizetype slash = dir.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : dir.left(slash);
}

// Whoever may write to a directory may replace what is in it, unless the sticky bit keeps them
// to their own entries.
QString directoryProblem(const QByteArray& path, const struct stat& info) {
    if (!trustedOwner(info.st_uid)) {
        return QStringLiteral("%1 belongs to another user").arg(shown(path));
    }
    // Mode 0775 is refused, while 1777 passes because of its sticky bit.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        return QStringLiteral("%1 is a directory others can write to").arg(shown(path));
    }
    return {};
}

QString fileProblem(const QByteArray& path, const struct stat& info) {
    if (!S_ISREG(info.st_mode)) {
        return QStringLiteral("%1 is not a regular file").arg(shown(path));
    }
    if (!trustedOwner(info.st_uid)) {
        return QStringLiteral("%1 belongs to another user").arg(shown(path));
    }
    // The sticky bit is no excuse here: it guards the entries of a directory, not the content of a
    // file. Mode 0664 is refused, 0644 passes.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return QStringLiteral("%1 can be written by others").arg(shown(path));
    }
    return {};
}

}  // namespace

QString problemWith(const QString& path) {
    if (path.isEmpty()) {
        return QStringLiteral("no file name");
    }
    // The path is walked as the kernel would walk it, one name at a time, so that every directory
    // and link it passes through is seen, not only where it ends.
    QByteArrayList rest = QFile::encodeName(QFileInfo(path).absoluteFilePath()).split('/');
    QByteArray at = "/";
    struct stat info {};
    // The root needs its own check, because splitting the path leaves only an empty name before
    // the first slash and the loop skips empty names.
    if (::lstat("/", &info) != 0) {
        return QStringLiteral("cannot inspect /: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    }
    if (QString problem = directoryProblem(at, info); !problem.isEmpty()) {
        return problem;
    }
    int links = 0;
    while (!rest.isEmpty()) {
        const QByteArray name = rest.takeFirst();
        if (name.isEmpty() || name == ".") {
            continue;
        }
        // Dropping the last name is right only because "at" never holds a link, just real
        // directories already entered. The parent was judged on the way down, so it is not judged
        // again.
        if (name == "..") {
            at = parentOf(at);
            continue;
        }
        const QByteArray next = childOf(at, name);
        // With stat instead of lstat the link would be followed unseen and its owner never
        // checked.
        if (::lstat(next.constData(), &info) != 0) {
            return QStringLiteral("%1: %2").arg(shown(next),
                                                QString::fromLocal8Bit(strerror(errno)));
        }
        if (S_ISLNK(info.st_mode)) {
            if (!trustedOwner(info.st_uid)) {
                return QStringLiteral("%1 is a link of another user").arg(shown(next));
            }
            // Ends a circle of links: the 41st link stops the walk.
            if (++links > kMaxLinks) {
                return QStringLiteral("%1: too many links").arg(path);
            }
            char target[PATH_MAX];
            const ssize_t length = ::readlink(next.constData(), target, sizeof target);
            // readlink cuts a long target without an error and adds no NUL, so a result that fills
            // the buffer may be incomplete and is refused.
            if (length <= 0 || size_t(length) >= sizeof target) {
                return QStringLiteral("cannot read the link %1").arg(shown(next));
            }
            const QByteArray targetPath(target, length);
            // A relative target goes on from the directory holding the link, as "at" has not
            // moved. With /etc/a pointing to "b/c" and "d" still to walk, "at" stays /etc and the
            // rest becomes b, c, d.
            if (targetPath.startsWith('/')) {
                at = "/";
            }
            rest = targetPath.split('/') + rest;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (QString problem = directoryProblem(next, info); !problem.isEmpty()) {
                return problem;
            }
            at = next;
            continue;
        }
        // Names left after a non-directory cannot be followed. A link target ending in a slash
        // leaves an empty name here, so it too must lead to a directory.
        if (!rest.isEmpty()) {
            return QStringLiteral("%1 is not a directory").arg(shown(next));
        }
        return fileProblem(next, info);
    }
    // The names ran out on a directory, as for "/" or "/etc".
    return QStringLiteral("%1 is not a regular file").arg(shown(at));
}

}  // namespace InstallFileCheck
