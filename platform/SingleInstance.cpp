#include "platform/SingleInstance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace SingleInstance {

bool acquire(const QByteArray& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading zero byte puts the name in the abstract namespace.
    const QByteArray path = QByteArrayLiteral("Norvane/") + name;
    if (path.size() + 1 > int(sizeof(address.sun_path))) {
        return false;
    }
    std::memcpy(address.sun_path + 1, path.constData(), size_t(path.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(path.size()));

    // Only a name already in use means another copy; any other failure lets this copy run.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const bool taken = errno == EADDRINUSE;
        ::close(fd);
        return !taken;
    }
    // The descriptor stays open on purpose: the marker lives exactly as long as the process.
    return true;
}

}  // namespace SingleInstance
