#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace simtoken {

// What tells one version of a store file from the next. Every write replaces the file by a
// rename, so a change of any of these means the content may have changed.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;  // -1: no such file
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool exists() const { return size >= 0; }
    bool operator==(const FileIdentity&) const = default;
};

// The path itself: a symbolic link is told by its own identity, not its target's.
FileIdentity identityOf(const std::filesystem::path& path);

enum class ReadResult { Read, Missing, Failed };

enum class Links { Follow, Refuse };

// Reads a whole regular file of at most maxSize bytes and tells which version was read. Opening
// never waits (a FIFO or a device is refused, not read), so no file can hang the reader. On
// Failed, identity is still the path's when it exists, so a caller that reports a refused file
// once per version can tell a new version.
ReadResult readRegularFile(const std::filesystem::path& path, std::size_t maxSize, Links links,
                           std::string& text, FileIdentity& identity, std::string& error);

// A store file: no links followed, at most 16 MB.
ReadResult readStoreFile(const std::filesystem::path& path, std::string& text,
                         FileIdentity& identity, std::string& error);

// Replaces the file as a whole: a new file beside it, written and flushed to disk, then renamed
// over the old one and the directory flushed. A crash leaves the old or the new content.
bool writeStoreFile(const std::filesystem::path& path, std::string_view text, std::string& error);

// Exclusive lock over the whole store for a read-modify-write, shared with other processes.
class StoreLock {
public:
    explicit StoreLock(const std::filesystem::path& lockFile);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool held() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// Appends a check line to a store file's text; unseal gives back the text before it only when
// the check matches, so a torn or edited file is noticed.
std::string sealText(std::string body);
bool unsealText(std::string_view sealed, std::string_view& body);

}  // namespace simtoken
