#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// A server on 127.0.0.1 that accepts connections and never says a word, for one test: a client
// that connects to it waits in its TLS handshake until a limit or a stop ends the wait. Everything
// is closed when the object goes away.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }
    // Waits until a connection has been accepted; false when none came within the time.
    bool waitForConnection(int milliseconds);
    int connections() const;

private:
    void run();

    int listener_ = -1;
    int port_ = 0;
    bool stop_ = false;
    mutable std::mutex mutex_;
    std::condition_variable accepted_;
    std::vector<int> clients_;
    std::thread thread_;
};
