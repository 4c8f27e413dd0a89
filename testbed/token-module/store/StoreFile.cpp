/*
 * Reads, replaces and locks files on disk and guards their text with a checksum. Reading opens the
 * path first and then judges the open descriptor, so the type, size and identity it reports belong
 * to the same file. Writing fills a randomly named file beside the target and renames it into
 * place, so a reader without the lock sees one whole version. The lock helps only when a writer
 * takes it before its read and keeps it until its write is done. Sealing works on text alone: the
 * caller seals before writing and unseals after reading.
 */
#include "testbed/token-module/store/StoreFile.h"

#include "testbed/token-module/store/Bytes.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simtoken {

namespace {

constexpr std::size_t kMaxStoreFileSize = 16 * 1024 * 1024;
constexpr std::string_view kCheckPrefix = "checksum ";

// Takes the reason from errno, so it has to run before cleanup such as unlink can overwrite it.
std::string systemError(std::string_view what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

FileIdentity identityFromStat(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // The change time moves even when a program sets the modification time back after a write, so
    // the two together catch more than either alone.
    id.changedNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

// write may take fewer bytes than offered: of 10 bytes it may take 4, and the loop then offers the
// other 6. A signal that interrupts it only causes a retry.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    return toHex(digest, size);
}

}  // namespace

FileIdentity identityOf(const std::filesystem::path& path) {
    struct stat st {};
    // Whatever makes lstat fail, the result is the default identity, whose size of -1 means
    // exists() is false.
    if (::lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return identityFromStat(st);
}

ReadResult readRegularFile(const std::filesystem::path& path, std::size_t maxSize, Links links,
                           std::string& text, FileIdentity& identity, std::string& error) {
    // O_NOFOLLOW concerns the last part of the path only; links among the parent directories are
    // still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK |
                                            (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) {
        // identityOf makes a system call that can change errno, so the reason is kept here and put
        // back before systemError reads it.
        const int openError = errno;
        identity = identityOf(path);
        // error stays untouched for a missing file, so the caller words that case. With
        // Links::Follow, a link whose target is gone ends here too.
        if (openError == ENOENT) {
            return ReadResult::Missing;
        }
        errno = openError;
        error = openError == ELOOP && links == Links::Refuse
                    ? path.string() + " is a symbolic link, not a file"
                    : systemError("cannot open", path);
        return ReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = systemError("cannot read", path);
        ::close(fd);
        return ReadResult::Failed;
    }
    // Set before the refusals below, so a refused file still reports its version.
    identity = identityFromStat(st);
    if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > maxSize) {
        error = !S_ISREG(st.st_mode)
                    ? path.string() + " is not a regular file"
                    : path.string() + " is larger than " + std::to_string(maxSize) + " bytes";
        ::close(fd);
        return ReadResult::Failed;
    }
    // The size seen by fstat fixes how much is read: bytes appended later are ignored, and a file
    // that shrinks meanwhile ends as a short read.
    text.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != text.size()) {
        error = "short read of " + path.string();
        return ReadResult::Failed;
    }
    return ReadResult::Read;
}

ReadResult readStoreFile(const std::filesystem::path& path, std::string& text,
                         FileIdentity& identity, std::string& error) {
    return readRegularFile(path, kMaxStoreFileSize, Links::Refuse, text, identity, error);
}

bool writeStoreFile(const std::filesystem::path& path, std::string_view text, std::string& error) {
    unsigned char nonce[8];
    RAND_bytes(nonce, sizeof nonce);
    // The new file must be in the target's directory because rename cannot cross file systems.
    const std::filesystem::path temporary =
        path.parent_path() / ("." + path.filename().string() + "." + toHex(nonce, sizeof nonce));
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = systemError("cannot create", temporary);
        return false;
    }
    bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is also released after a failed
    // write.
    written = ::close(fd) == 0 && written;
    if (!written) {
        error = systemError("cannot write", temporary);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = systemError("cannot replace", path);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself is only durable once the directory is on disk.
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Waits until other holders let go. A failure is only recorded, so the caller must ask held()
// before it relies on the lock.
StoreLock::StoreLock(const std::filesystem::path& lockFile) {
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = systemError("cannot open the store lock", lockFile);
        return;
    }
    // flock belongs to this one open of the file, so a second StoreLock in the same process waits
    // as well; code that already holds the lock must not take it again.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error_ = systemError("cannot lock", lockFile);
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

StoreLock::~StoreLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing releases the lock
    }
}

// The body must be empty or end in a newline, or the check line would run on from its last line
// and unsealText would not find it.
std::string sealText(std::string body) {
    const std::string check = sha256Hex(body);
    body.append(kCheckPrefix).append(check).append("\n");
    return body;
}

bool unsealText(std::string_view sealed, std::string_view& body) {
    if (sealed.empty() || sealed.back() != '\n') {
        return false;
    }
    // The search starts before the final newline and so finds the one that ends the body. In
    // "a\nchecksum X\n" it finds index 1, and the body is the first 2 characters. With no earlier
    // newline the body is empty.
    const std::size_t lineStart = sealed.rfind('\n', sealed.size() - 2);
    const std::size_t bodyEnd = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    std::string_view line = sealed.substr(bodyEnd, sealed.size() - 1 - bodyEnd);
    if (line.substr(0, kCheckPrefix.size()) != kCheckPrefix) {
        return false;
    }
    line.remove_prefix(kCheckPrefix.size());
    if (line != sha256Hex(sealed.substr(0, bodyEnd))) {
        return false;
    }
    // This is a view into sealed, whose text must outlive it.
    body = sealed.substr(0, bodyEnd);
    return true;
}

}  // namespace simtoken
