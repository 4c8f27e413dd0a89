/*
 * Keeps files in one per-user directory: hands out its path, replaces a file in it whole, or reads
 * one back. Each of these starts with openCheckedDirectory, which creates the directory when
 * missing and checks it through an open descriptor. Writing and reading then pass that descriptor
 * on, so they act on the directory that was checked. Nothing is remembered between calls, so the
 * checks run anew each time.
 */
#include "platform/PrivateDirectory.h"

#include "platform/Descriptor.h"

#include "platform/Descriptor.h"
#include "platform/RegularFile.h"
#include "platform/SystemError.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace PrivateDirectory {

namespace {

using SystemError::setError;
using SystemError::systemError;

bool makeDirectory(const QString& path, QString* error) {
    // mkdir makes one level only, which is why the caller goes from base to dir in that order. An
    // existing entry counts as success whatever it is; for the last level, the open that follows
    // refuses a file or a link.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        setError(error, systemError(QStringLiteral("cannot create"), path));
        return false;
    }
    return true;
}

// Opens the directory after making sure it is ours alone; the descriptor pins the checked
// directory, so later file operations cannot be redirected by swapping the path.
int openCheckedDirectory(QString* dirPath, QString* error) {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) {
        setError(error, QStringLiteral("no cache directory for this user"));
        return -1;
    }
    const QString parent = base + QStringLiteral("/Norvane");
    const QString dir = parent + QStringLiteral("/Token Manager v1.0");
    if (!makeDirectory(base, error) || !makeDirectory(parent, error) ||
        !makeDirectory(dir, error)) {
        return -1;
    }

    const int fd =
        ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            setError(error, QStringLiteral("refused %1: not a directory of its own").arg(dir));
        } else {
            setError(error, systemError(QStringLiteral("cannot open"), dir));
        }
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // The message is built before close, which could overwrite errno.
        setError(error, systemError(QStringLiteral("cannot inspect"), dir));
        ::close(fd);
        return -1;
    }
    if (info.st_uid != ::geteuid()) {
        setError(error, QStringLiteral("refused %1: owned by another user").arg(dir));
        ::close(fd);
        return -1;
    }
    // While others could write to it, they could have left files of any name in it; closing it
    // now would not make those ours. Read access alone plants nothing, so that is only closed.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        setError(error, QStringLiteral("refused %1: others can write to it").arg(dir));
        ::close(fd);
        return -1;
    }
    // Mode 0755 leaves 055 under the mask and is cut to 0700; mode 0700 leaves 0 and needs no
    // call. fchmod works on the descriptor, so it changes the very directory that was inspected.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        setError(error, systemError(QStringLiteral("cannot restrict access to"), dir));
        ::close(fd);
        return -1;
    }
    *dirPath = dir;
    // From here the caller owns the descriptor. The failure paths above close it themselves, and
    // *dirPath is set only on success.
    return fd;
}

// Names are used relative to the directory's descriptor: a slash or ".." would lead out of it, and
// a NUL would cut the name short in the system call.
bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool writeAll(int fd, const QByteArray& data) {
    const char* at = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        // write may take only part of the data: if it accepts 4096 of 10000 bytes, the next round
        // goes on with the remaining 5904.
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        at += written;
        left -= written;
    }
    return true;
}

}  // namespace

std::optional<QString> path(QString* error) {
    QString dir;
    const Descriptor fd(openCheckedDirectory(&dir, error));
    if (!fd.valid()) {
        return std::nullopt;
    }
    return dir;
}

bool writeFile(const QString& name, const QByteArray& data, QString* error) {
    if (!isPlainName(name)) {
        setError(error, QStringLiteral("not a plain file name: %1").arg(name));
        return false;
    }
    QString dir;
    const Descriptor dirFd(openCheckedDirectory(&dir, error));
    if (!dirFd.valid()) {
        return false;
    }

    // A fresh name that nobody else can have prepared: O_EXCL fails on anything already there,
    // a link included.
    QByteArray temporary;
    int fd = -1;
    // Only a name clash is worth another random name; after a different error the loop ends at
    // once, with errno kept for the message below.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(QLatin1Char('.') + name) + ".tmp-" +
                    QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        fd = ::openat(dirFd.get(), temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        setError(error, systemError(QStringLiteral("cannot create a file in"), dir));
        return false;
    }

    const QString target = dir + QLatin1Char('/') + name;
    // The content must be on disk before the rename, or a crash could leave the final name
    // pointing at incomplete data.
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    if (!ok) {
        setError(error, systemError(QStringLiteral("cannot write"), target));
    }
    // close can still report a delayed write error. It runs after a failed write too, so the
    // descriptor is not leaked, but then the first error message stays.
    if (::close(fd) != 0 && ok) {
        ok = false;
        setError(error, systemError(QStringLiteral("cannot write"), target));
    }
    const QByteArray finalName = QFile::encodeName(name);
    // Both names are in the same directory, so the rename stays on one file system and replaces
    // the old file in a single step. If it fails, the old file is untouched.
    if (ok &&
        ::renameat(dirFd.get(), temporary.constData(), dirFd.get(), finalName.constData()) != 0) {
        ok = false;
        setError(error, systemError(QStringLiteral("cannot replace"), target));
    }
    // After a failure the temporary file is removed, since its random name would not be used
    // again.
    if (!ok) {
        ::unlinkat(dirFd.get(), temporary.constData(), 0);
        return false;
    }
    // Makes the rename itself durable.
    ::fsync(dirFd.get());
    return true;
}

std::optional<QByteArray> readFile(const QString& name, qint64 maxBytes, QString* error) {
    if (!isPlainName(name)) {
        setError(error, QStringLiteral("not a plain file name: %1").arg(name));
        return std::nullopt;
    }
    QString dir;
    const Descriptor dirFd(openCheckedDirectory(&dir, error));
    if (!dirFd.valid()) {
        return std::nullopt;
    }
    // Only a file this program wrote is read back: ours, and with no second name that someone
    // else could have given it before the directory was ours alone.
    const auto ours = [](const struct stat& info) {
        if (info.st_uid != ::geteuid()) {
            return QStringLiteral("owned by another user");
        }
        // A file from writeFile has a link count of 1, because the rename moves its name and adds
        // none. A count of 2 means a hard link exists elsewhere.
        if (info.st_nlink != 1) {
            return QStringLiteral("it has other names");
        }
        return QString();
    };
    return RegularFile::read(dirFd.get(), name, dir + QLatin1Char('/') + name, maxBytes, ours,
                             error);
}

}  // namespace PrivateDirectory
