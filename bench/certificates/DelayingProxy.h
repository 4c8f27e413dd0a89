#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// A stand-in for a slow OCSP responder on 127.0.0.1: it reads each request whole, waits, then
// passes it to the real responder and hands the answer back. Silent, it reads the request and
// never answers. Each connection has a thread of its own, so answers come in parallel.
class DelayingProxy {
public:
    explicit DelayingProxy(std::chrono::milliseconds delay);
    ~DelayingProxy();
    DelayingProxy(const DelayingProxy&) = delete;
    DelayingProxy& operator=(const DelayingProxy&) = delete;

    quint16 port() const { return port_; }
    void setUpstream(quint16 port) { upstream_ = port; }
    void setSilent(bool silent) { silent_ = silent; }

private:
    void serve();
    void handle(int connection);

    std::chrono::milliseconds delay_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<quint16> upstream_{0};
    std::atomic<bool> silent_{false};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::thread> handlers_;
    std::thread thread_;
};
