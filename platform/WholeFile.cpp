#include "platform/WholeFile.h"

#include "platform/Descriptor.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace WholeFile {

namespace {

// Large enough to be quick, small enough that a stop is seen at once.
constexpr qsizetype kChunk = 64 * 1024;

WriteResult fromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return WriteResult::NoPermission;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return WriteResult::NoSpace;
        default:
            return WriteResult::Failed;
    }
}

ssize_t systemWrite(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}

// Writes everything; false with errno set when the system refused, or when stopped (errno 0).
bool writeAll(int fd, const QByteArray& data, const std::stop_token& stop,
              const WriteSome& writeSome) {
    for (qsizetype done = 0; done < data.size();) {
        if (stop.stop_requested()) {
            errno = 0;
            return false;
        }
        const ssize_t written = writeSome(fd, data.constData() + done,
                                          std::size_t(std::min(kChunk, data.size() - done)));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            // A write that makes no progress means the device is full.
            errno = ENOSPC;
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

WriteResult write(const QString& path, const QByteArray& data, const std::stop_token& stop,
                  const WriteSome& writeSome) {
    const QFileInfo target(path);
    const QByteArray name = QFile::encodeName(target.fileName());
    if (name.isEmpty()) {
        return WriteResult::Failed;
    }
    const Descriptor folder(::open(QFile::encodeName(target.absolutePath()).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return fromErrno(errno);
    }

    // A fresh name that nobody else can have prepared: O_EXCL fails on anything already there,
    // a link included.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = '.' + name + ".part-" +
                    QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        fd = ::openat(folder.get(), temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return fromErrno(errno);
    }

    Descriptor file(fd);
    bool ok = writeAll(fd, data, stop, writeSome ? writeSome : WriteSome(systemWrite)) &&
              ::fsync(fd) == 0;
    int error = errno;
    if (!file.close() && ok) {
        ok = false;
        error = errno;
    }
    if (ok && stop.stop_requested()) {
        ok = false;
        error = 0;
    }
    if (ok &&
        ::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(folder.get(), temporary.constData(), 0);
        return error == 0 ? WriteResult::Stopped : fromErrno(error);
    }
    // Makes the rename itself durable.
    ::fsync(folder.get());
    return WriteResult::Written;
}

}  // namespace WholeFile
