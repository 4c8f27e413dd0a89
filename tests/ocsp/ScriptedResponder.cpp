/*
 * Serves HTTP on the loopback address from one thread, one connection at a time. The constructor
 * binds and starts that thread, which polls in short steps and so soon sees the atomic stop flag
 * the destructor raises. The request line crosses to the test under a mutex, with a condition
 * variable to wake a waiting caller.
 */
#include "tests/ocsp/ScriptedResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 20;

// Waits for the descriptor a short while; true when it is ready.
bool ready(int fd, short events) {
    pollfd watched{fd, events, 0};
    return poll(&watched, 1, kPollMs) > 0;
}

}  // namespace

ScriptedResponder::ScriptedResponder(Mode mode, std::chrono::milliseconds interval)
    : mode_(mode), interval_(interval) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname tells
    // which. If a step fails, port_ stays 0 and no thread starts.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener_, 4) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
}

ScriptedResponder::~ScriptedResponder() {
    // Raised before the join, because the thread ends by seeing it; the listener closes last, as
    // serve() polls it until then.
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    close(listener_);
}

QByteArray ScriptedResponder::requestLine(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A request that came before the call counts at once; if none has come by the limit, the
    // result is empty.
    requested_.wait_for(lock, limit, [this] { return !requestLine_.isEmpty(); });
    return requestLine_;
}

void ScriptedResponder::serve() {
    while (!stopping()) {
        if (!ready(listener_, POLLIN)) {
            continue;
        }
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            handle(connection);
            close(connection);
        }
    }
}

void ScriptedResponder::handle(int connection) {
    QByteArray request;
    while (!stopping() && !request.contains("\r\n\r\n")) {
        if (!ready(connection, POLLIN)) {
            continue;
        }
        char buffer[512];
        const ssize_t n = read(connection, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        request.append(buffer, n);
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        requestLine_ = request.left(request.indexOf("\r\n"));
    }
    requested_.notify_all();

    const QByteArray answer = "HTTP/1.0 200 OK\r\n";
    const QByteArray filler = "X-Wait: 1\r\n";
    const auto end = std::chrono::steady_clock::now() + kTrickleFor;
    auto next = std::chrono::steady_clock::now();
    for (qsizetype sent = 0; !stopping() && std::chrono::steady_clock::now() < end;) {
        // A client that gave up closes: its end becomes readable.
        if (ready(connection, POLLIN)) {
            char buffer[512];
            if (read(connection, buffer, sizeof buffer) <= 0) {
                return;
            }
        }
        if (mode_ != Mode::Trickle || std::chrono::steady_clock::now() < next) {
            continue;
        }
        // The answer has 17 bytes and the filler 11, so bytes 17 and 28 both start a filler line.
        // The blank line that would end the headers is never sent.
        const char byte =
            sent < answer.size() ? answer[sent] : filler[(sent - answer.size()) % filler.size()];
        // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the test
        // process.
        if (send(connection, &byte, 1, MSG_NOSIGNAL) != 1) {
            return;
        }
        ++sent;
        next += interval_;
    }
}
