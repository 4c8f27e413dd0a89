/*
 * Listens on a loopback port picked by the system and serves one client at a time on its own
 * thread. The thread waits for a connection, reads the client's request up to the blank line,
 * stores it under the mutex, connects to the target port and then copies bytes both ways until one
 * end closes or sending fails. The waits in poll last at most 100 ms, so the loops see the stop
 * flag soon after the destructor sets it.
 */
#include "tests/service/TunnelProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the whole test process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

}  // namespace

TunnelProxy::TunnelProxy(int targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system choose a free port, and getsockname reads it back. If a
    // step fails, port_ stays 0 and no thread is started.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

TunnelProxy::~TunnelProxy() {
    // The flag must be set before the join, and the listener closed after it, so that run() never
    // polls a closed descriptor.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

QList<QByteArray> TunnelProxy::connectRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void TunnelProxy::run() {
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) {
            continue;
        }
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client >= 0) {
            tunnel(client);
            ::close(client);
        }
    }
}

void TunnelProxy::tunnel(int client) {
    QByteArray request;
    char buffer[16384];
    while (!request.contains("\r\n\r\n") && request.size() < 8192) {
        const ssize_t received = ::recv(client, buffer, sizeof buffer, 0);
        if (received <= 0) {
            return;
        }
        request.append(buffer, received);
    }
    {
        std::lock_guard lock(mutex_);
        requests_.append(request);
    }
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in target = loopback(targetPort_);
    if (server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (server >= 0) {
            ::close(server);
        }
        return;
    }
    // The array size counts the terminating NUL, hence the minus one below.
    static const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (sendAll(client, established, sizeof established - 1)) {
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!stop_) {
            if (::poll(ends, 2, 100) < 0) {
                break;
            }
            bool closed = false;
            for (int i = 0; i < 2 && !closed; ++i) {
                if (ends[i].revents == 0) {
                    continue;
                }
                const ssize_t received = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
                // 1 - i is the opposite end: what client (0) sends goes to server (1) and the
                // reverse.
                closed = received <= 0 || !sendAll(ends[1 - i].fd, buffer, size_t(received));
                if (!closed && ends[i].fd == server) {
                    bytesToClient_ += received;
                }
            }
            if (closed) {
                break;
            }
        }
    }
    ::close(server);
}
