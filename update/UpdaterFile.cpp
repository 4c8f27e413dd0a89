#include "update/UpdaterFile.h"

#include "platform/Descriptor.h"

#include "crypto/CodeSignature.h"
#include "platform/HttpDownload.h"
#include "platform/ProgramStart.h"
#include "platform/SystemError.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

using namespace std::chrono_literals;
using SystemError::systemError;

// A CMS signature with one signer and its certificate is a few kilobytes.
constexpr qint64 kMaxSignatureBytes = 64 * 1024;
// A large updater on a slow line takes long; the stall limit and Stop end a transfer that hangs.
constexpr std::chrono::milliseconds kUpdaterTransferLimit = 2h;

bool isHttps(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() &&
           url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

HttpRequest requestFor(const UpdaterSource& source, const QString& url, qint64 maxBytes) {
    HttpRequest request = updateServerRequest(url, source.extraCaFile, source.stop);
    request.maxBytes = maxBytes;
    return request;
}

// The file's bytes go through here; every failure to save them is kept for the error text.
class UpdaterWriter {
public:
    explicit UpdaterWriter(int fd) : fd_(fd) {}

    bool append(const char* data, qsizetype size) {
        while (size > 0) {
            const ssize_t written = ::write(fd_, data, size_t(size));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                // write(2) returns 0 only for a zero count; count a stuck file as full.
                error_ = written < 0 ? errno : ENOSPC;
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    }

    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

// The download's files in the directory: a temporary file while the bytes arrive, then the
// updater under its own name. Unless the download is kept, both go when this does.
class UpdaterFiles {
public:
    UpdaterFiles(QString directory, const QString& fileName)
        : directory_(std::move(directory)),
          finalName_(QFile::encodeName(fileName)),
          finalPath_(directory_ + QLatin1Char('/') + fileName) {}
    UpdaterFiles(const UpdaterFiles&) = delete;
    UpdaterFiles& operator=(const UpdaterFiles&) = delete;
    ~UpdaterFiles() {
        if (kept_ || dir_.get() < 0) {
            return;
        }
        writeFd_.close();
        if (!temporaryName_.isEmpty()) {
            ::unlinkat(dir_.get(), temporaryName_.constData(), 0);
        }
        ::unlinkat(dir_.get(), finalName_.constData(), 0);
    }

    QString finalPath() const { return finalPath_; }

    // Opens the directory, refusing one that others could have planted files in.
    QString openDirectory() {
        dir_ = Descriptor(::open(QFile::encodeName(directory_).constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir_.get() < 0) {
            return systemError(QStringLiteral("cannot open the directory"), directory_);
        }
        struct stat info {};
        if (::fstat(dir_.get(), &info) != 0) {
            return systemError(QStringLiteral("cannot inspect the directory"), directory_);
        }
        if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return QStringLiteral("refused the directory %1: others can write to it")
                .arg(directory_);
        }
        return {};
    }

    // A new file under a name nobody else can have prepared: O_EXCL fails on anything already
    // there, a link included. Executable, since it becomes the updater.
    QString createTemporary() {
        for (int attempt = 0; attempt < 16 && writeFd_.get() < 0; ++attempt) {
            temporaryName_ = "." + finalName_ + ".part-" +
                             QByteArray::number(QRandomGenerator::global()->generate64(), 16);
            writeFd_ =
                Descriptor(::openat(dir_.get(), temporaryName_.constData(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
            if (writeFd_.get() < 0 && errno != EEXIST) {
                break;
            }
        }
        if (writeFd_.get() < 0) {
            temporaryName_.clear();
            return systemError(QStringLiteral("cannot create a file in"), directory_);
        }
        return {};
    }

    int writeFd() const { return writeFd_.get(); }

    // Makes the written bytes durable and puts them under the updater's name, replacing whatever
    // was there (a read-only updater of an earlier download included).
    QString commit() {
        if (::fsync(writeFd_.get()) != 0 || !writeFd_.close()) {
            return systemError(QStringLiteral("cannot save"), finalPath_);
        }
        if (::renameat(dir_.get(), temporaryName_.constData(), dir_.get(),
                       finalName_.constData()) != 0) {
            return systemError(QStringLiteral("cannot replace"), finalPath_);
        }
        temporaryName_.clear();
        ::fsync(dir_.get());
        return {};
    }

    // The saved updater opened anew, read-only: what is checked and later executed. -1 with the
    // reason when it is not a plain file of ours with a single name.
    int openSaved(QString* error) const {
        Descriptor fd(
            ::openat(dir_.get(), finalName_.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            *error = systemError(QStringLiteral("cannot open"), finalPath_);
            return -1;
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) {
            *error = systemError(QStringLiteral("cannot inspect"), finalPath_);
            return -1;
        }
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) {
            *error = QStringLiteral("refused %1: not a file of ours alone").arg(finalPath_);
            return -1;
        }
        return fd.release();
    }

    void keep() { kept_ = true; }

private:
    QString directory_;
    QByteArray finalName_;
    QString finalPath_;
    Descriptor dir_;
    Descriptor writeFd_;
    QByteArray temporaryName_;
    bool kept_ = false;
};

}  // namespace

VerifiedUpdater::VerifiedUpdater(int fd, QString path, QString fileName)
    : fd_(fd), path_(std::move(path)), fileName_(std::move(fileName)) {}

VerifiedUpdater::VerifiedUpdater(VerifiedUpdater&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      fileName_(std::move(other.fileName_)) {}

VerifiedUpdater& VerifiedUpdater::operator=(VerifiedUpdater&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        fileName_ = std::move(other.fileName_);
    }
    return *this;
}

VerifiedUpdater::~VerifiedUpdater() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

QString VerifiedUpdater::start(const QString& workingDirectory) const {
    return startProgram(fd_, fileName_, workingDirectory);
}

HttpRequest updateServerRequest(const QString& url, const QString& extraCaFile,
                                const std::stop_token& stop) {
    HttpRequest request;
    request.url = url;
    request.userAgent = QByteArrayLiteral("AutoUpdateAgent");
    request.extraCaFile = extraCaFile;
    request.reload = true;
    request.stop = stop;
    return request;
}

UpdaterDownload downloadUpdater(const UpdaterSource& source) {
    const auto failed = [](const QString& error) { return UpdaterDownload{std::nullopt, error}; };
    // libcurl refuses other schemes too, but only with its own words; say plainly why.
    if (!isHttps(source.url)) {
        return failed(
            QStringLiteral("refused the updater address %1: only https addresses are used")
                .arg(source.url));
    }
    if (!isPlainName(source.fileName)) {
        return failed(QStringLiteral("not a plain file name: %1").arg(source.fileName));
    }
    UpdaterFiles files(source.directory, source.fileName);
    if (const QString error = files.openDirectory(); !error.isEmpty()) {
        return failed(error);
    }

    const QString signatureUrl = source.url + QStringLiteral(".sig");
    const HttpResponse signature =
        HttpDownload::get(requestFor(source, signatureUrl, kMaxSignatureBytes));
    if (!signature.answered) {
        return failed(QStringLiteral("the updater's signature could not be downloaded: %1")
                          .arg(signature.error));
    }
    if (signature.status != 200) {
        return failed(QStringLiteral("the updater has no signature: %1 answered %2")
                          .arg(signatureUrl)
                          .arg(signature.status));
    }

    if (const QString error = files.createTemporary(); !error.isEmpty()) {
        return failed(error);
    }
    UpdaterWriter writer(files.writeFd());
    HttpRequest request = requestFor(source, source.url, source.maxBytes);
    request.limits.total = kUpdaterTransferLimit;
    request.sink = [&writer](const char* data, qsizetype size) {
        return writer.append(data, size);
    };
    request.progress = source.progress;
    const HttpResponse response = HttpDownload::get(request);
    if (writer.error() != 0) {
        return failed(
            QStringLiteral("cannot save the updater in %1: %2")
                .arg(source.directory, QString::fromLocal8Bit(std::strerror(writer.error()))));
    }
    if (!response.answered) {
        return failed(
            QStringLiteral("the updater could not be downloaded: %1").arg(response.error));
    }
    if (response.status != 200) {
        return failed(QStringLiteral("the updater could not be downloaded: %1 answered %2")
                          .arg(source.url)
                          .arg(response.status));
    }
    if (const QString error = files.commit(); !error.isEmpty()) {
        return failed(error);
    }

    QString error;
    const int fd = files.openSaved(&error);
    if (fd < 0) {
        return failed(error);
    }
    // Owns the descriptor from here on; it becomes the result only once the signature holds.
    VerifiedUpdater candidate(fd, files.finalPath(), source.fileName);
    if (const QString refused =
            verifyDetachedSignature(fd, signature.body, source.publisherCertificateFile);
        !refused.isEmpty()) {
        return failed(QStringLiteral("the updater was refused: %1").arg(refused));
    }
    files.keep();
    return UpdaterDownload{std::move(candidate), {}};
}
