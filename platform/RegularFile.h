#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <functional>
#include <optional>

// Reading a whole file that must be a plain regular file, safely against whatever else may sit at
// its name: it is opened without blocking (a FIFO or a device would otherwise stall or never end)
// and without following a link at its last name, and only then looked at.
namespace RegularFile {

// Further conditions on the opened file: why it is refused, or empty text when it is taken.
using Check = std::function<QString(const struct stat& info)>;

// The bytes of name, opened relative to the directory descriptor dirFd (AT_FDCWD: the current
// directory, or name is absolute). Refuses anything but a regular file, a file that check refuses
// and a file larger than maxBytes; at most maxBytes + 1 bytes are read, since a file can grow
// after it was measured. shownAs names the file in the reason given in *error (when error is
// given).
std::optional<QByteArray> read(int dirFd, const QString& name, const QString& shownAs,
                               qint64 maxBytes, const Check& check, QString* error);

}  // namespace RegularFile
