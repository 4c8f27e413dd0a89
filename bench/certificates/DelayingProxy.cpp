/*
 * Relays HTTP exchanges to a local port with a wait in between. The constructor opens a loopback
 * listener and starts a thread that accepts connections and gives each a handler thread. A handler
 * reads the request, waits, and only then connects upstream and copies the answer back until the
 * upstream closes. The threads share atomic fields: stopping_ ends the waits, silent_ prolongs
 * them, and upstream_ is read after the wait, so it may be set once the proxy is running.
 */
#include "bench/certificates/DelayingProxy.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reads until the peer's HTTP request is whole (headers and Content-Length bytes of body).
QByteArray readRequest(int fd, const std::atomic<bool>& stopping) {
    QByteArray request;
    char buffer[4096];
    while (!stopping) {
        pollfd ready{fd, POLLIN, 0};
        // The 100 ms limit brings the loop back to the stop flag even when the peer sends nothing.
        if (poll(&ready, 1, 100) <= 0) {
            continue;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        request.append(buffer, got);
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0) {
            continue;
        }
        const qsizetype field = request.toLower().indexOf("content-length:");
        const qsizetype length =
            field < 0 ? 0
                      : request.mid(field + 15, request.indexOf("\r\n", field) - field - 15)
                            .trimmed()
                            .toLongLong();
        // With the blank line found at 100 and a Content-Length of 80, the request is whole at 184
        // bytes. Without the field the length is 0 and the headers are enough.
        if (request.size() >= end + 4 + length) {
            break;
        }
    }
    return request;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // A socket may take fewer bytes than offered, so the next write starts after those sent.
        const ssize_t n = write(fd, bytes.constData() + sent, bytes.size() - sent);
        if (n <= 0) {
            return false;
        }
        sent += n;
    }
    return true;
}

}  // namespace

DelayingProxy::DelayingProxy(std::chrono::milliseconds delay) : delay_(delay) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 from the zeroed address, so bind picks a free one and getsockname reads
    // it back. On failure port_ stays 0 and no thread starts, which callers can test.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

DelayingProxy::~DelayingProxy() {
    stopping_ = true;
    // The accepting thread is joined first, so no handler can be added while the handlers are
    // joined.
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard lock(mutex_);
    for (std::thread& handler : handlers_) {
        handler.join();
    }
    if (listener_ >= 0) {
        close(listener_);
    }
}

void DelayingProxy::serve() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            continue;
        }
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            std::lock_guard lock(mutex_);
            handlers_.emplace_back([this, connection] { handle(connection); });
        }
    }
}

void DelayingProxy::handle(int connection) {
    const QByteArray request = readRequest(connection, stopping_);
    const auto until = std::chrono::steady_clock::now() + delay_;
    // The delay counts from the end of the request. Sleeping in 5 ms steps lets a stop, or the end
    // of silence, be noticed soon.
    while (!stopping_ && (silent_ || std::chrono::steady_clock::now() < until)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(upstream_);
    if (!stopping_ && upstream >= 0 &&
        ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        writeAll(upstream, request)) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(upstream, buffer, sizeof buffer)) > 0) {
            if (!writeAll(connection, QByteArray(buffer, got))) {
                break;
            }
        }
    }
    if (upstream >= 0) {
        close(upstream);
    }
    close(connection);
}
