#include "platform/SingleInstance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace SingleInstance {

namespace {

// An open descriptor that closes itself unless it is kept.
class Socket {
public:
    explicit Socket(int flags = 0)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // The descriptor stays open until the process ends.
    void keep() { fd_ = -1; }

private:
    int fd_;
};

// Whether the process listening at address runs as this user. Anyone may bind any abstract
// name, so a name in use proves nothing until its holder is known. The connection is never
// accepted; without blocking, a holder whose queue is full cannot stall this copy.
bool heldBySameUser(const sockaddr_un& address, socklen_t length) {
    const Socket probe(SOCK_NONBLOCK);
    if (probe.get() < 0 ||
        ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return false;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
}

}  // namespace

QByteArray markerName(const QByteArray& name, uid_t uid) {
    return QByteArrayLiteral("Norvane/") + QByteArray::number(uid) + '/' + name;
}

bool acquire(const QByteArray& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading zero byte puts the name in the abstract namespace.
    const QByteArray path = markerName(name, ::geteuid());
    if (path.size() + 1 > int(sizeof(address.sun_path))) {
        return false;
    }
    std::memcpy(address.sun_path + 1, path.constData(), size_t(path.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(path.size()));

    // Only this user's copy holding the name means another copy; any other failure, or a name
    // taken by another account, lets this copy run. A copy caught between its bind and its listen
    // counts as none: that window is two system calls wide.
    Socket marker;
    if (marker.get() < 0) {
        return true;
    }
    if (::bind(marker.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return errno != EADDRINUSE || !heldBySameUser(address, length);
    }
    // Listening lets a later copy ask who holds the name; nobody ever accepts.
    ::listen(marker.get(), SOMAXCONN);
    marker.keep();
    return true;
}

}  // namespace SingleInstance
