/*
 * Reads a file into memory after checking it through its open descriptor. The order matters: open,
 * inspect, apply the caller's check, compare the size, then read. Since fstat and read use the
 * same descriptor, a file swapped in under the name later cannot change what was checked.
 */
#include "platform/RegularFile.h"

#include "platform/SystemError.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace RegularFile {

namespace {

using SystemError::setError;
using SystemError::systemError;

}  // namespace

std::optional<QByteArray> read(int dirFd, const QString& name, const QString& shownAs,
                               qint64 maxBytes, const Check& check, QString* error) {
    const int fd = ::openat(dirFd, QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setError(error, errno == ELOOP
                            ? QStringLiteral("refused %1: a link, not a file").arg(shownAs)
                            : systemError(QStringLiteral("cannot open"), shownAs));
        return std::nullopt;
    }
    // Closes the descriptor on every return below, after the error text has been built from errno.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        setError(error, systemError(QStringLiteral("cannot inspect"), shownAs));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        setError(error, QStringLiteral("refused %1: not a regular file").arg(shownAs));
        return std::nullopt;
    }
    if (check) {
        if (const QString problem = check(info); !problem.isEmpty()) {
            setError(error, QStringLiteral("refused %1: %2").arg(shownAs, problem));
            return std::nullopt;
        }
    }
    const QString tooLarge =
        QStringLiteral("refused %1: larger than %2 bytes").arg(shownAs).arg(maxBytes);
    // Refusing here, before the reserve, keeps the allocation within maxBytes.
    if (info.st_size > maxBytes) {
        setError(error, tooLarge);
        return std::nullopt;
    }

    QByteArray data;
    data.reserve(qsizetype(info.st_size));
    char buffer[65536];
    for (;;) {
        // Asking for one byte past the limit tells a full file from one that grew: with maxBytes
        // 100 and 100 bytes held, one more is requested, and getting it means refusal. The count
        // stays at least 1, so a read of 0 means end of file.
        const qint64 wanted = std::min<qint64>(qint64(sizeof buffer), maxBytes + 1 - data.size());
        const ssize_t got = ::read(fd, buffer, size_t(wanted));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            setError(error, systemError(QStringLiteral("cannot read"), shownAs));
            return std::nullopt;
        }
        if (got == 0) {
            return data;
        }
        data.append(buffer, got);
        if (data.size() > maxBytes) {
            setError(error, tooLarge);
            return std::nullopt;
        }
    }
}

}  // namespace RegularFile
