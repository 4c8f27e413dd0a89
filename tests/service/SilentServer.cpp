#include "tests/service/SilentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

SilentServer::SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

SilentServer::~SilentServer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (const int client : clients_) {
        ::close(client);
    }
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

bool SilentServer::waitForConnection(int milliseconds) {
    std::unique_lock lock(mutex_);
    return accepted_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return !clients_.empty(); });
}

int SilentServer::connections() const {
    std::lock_guard lock(mutex_);
    return int(clients_.size());
}

void SilentServer::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) {
                return;
            }
        }
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client >= 0) {
            std::lock_guard lock(mutex_);
            clients_.push_back(client);
            accepted_.notify_all();
        }
    }
}
