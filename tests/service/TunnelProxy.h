#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>
#include <thread>

// An HTTPS proxy for one test: it answers every CONNECT, keeps the request it received, and
// tunnels the connection to one fixed port on 127.0.0.1 whatever address was asked for, so a
// call to port 443 can reach a service on an ephemeral port.
class TunnelProxy {
public:
    explicit TunnelProxy(int targetPort);
    ~TunnelProxy();
    TunnelProxy(const TunnelProxy&) = delete;
    TunnelProxy& operator=(const TunnelProxy&) = delete;

    int port() const { return port_; }
    // The CONNECT requests received so far (request line and headers).
    QList<QByteArray> connectRequests() const;
    // How many bytes have been passed on from the target to the client.
    qint64 bytesToClient() const { return bytesToClient_; }

private:
    void run();
    void tunnel(int client);

    int listener_ = -1;
    int port_ = 0;
    int targetPort_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> bytesToClient_{0};
    mutable std::mutex mutex_;
    QList<QByteArray> requests_;
    std::thread thread_;
};
