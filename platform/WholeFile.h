#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <stop_token>

// Writing a file the holder chose, whole or not at all: the bytes go to a new file under a
// temporary name in the target's folder (created without following links), are synced, and only
// then renamed over the target. A failed or stopped write removes its temporary file, so the
// folder holds either the old file, untouched, or the complete new one.
namespace WholeFile {

enum class WriteResult {
    Written,
    NoPermission,  // the folder (or its file system) does not let us write there
    NoSpace,       // the disk or the holder's quota filled up
    Stopped,       // a stop was requested before the file was complete
    Failed,        // anything else: no such folder, the target is a folder...
};

// Writes some of the bytes as write(2) does: how many it wrote, or -1 with errno set. Tests pass
// one that fills up like a full disk.
using WriteSome = std::function<ssize_t(int fd, const char* data, std::size_t size)>;

WriteResult write(const QString& path, const QByteArray& data, const std::stop_token& stop = {},
                  const WriteSome& writeSome = {});

}  // namespace WholeFile
