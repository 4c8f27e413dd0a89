#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// A responder on 127.0.0.1 that misbehaves on purpose: it reads the request and then never
// answers, or answers one byte at a time, slowly, for as long as the client waits (at most
// kTrickleFor). It keeps the request line it got and stops when it goes.
class ScriptedResponder {
public:
    enum class Mode { Silent, Trickle };
    static constexpr std::chrono::seconds kTrickleFor{20};

    explicit ScriptedResponder(Mode mode,
                               std::chrono::milliseconds interval = std::chrono::milliseconds(100));
    ~ScriptedResponder();
    ScriptedResponder(const ScriptedResponder&) = delete;
    ScriptedResponder& operator=(const ScriptedResponder&) = delete;

    quint16 port() const { return port_; }
    // The first line of the last request; waits up to `limit` for one to come.
    QByteArray requestLine(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    void serve();
    void handle(int connection);
    bool stopping() const { return stopping_; }

    Mode mode_;
    std::chrono::milliseconds interval_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable requested_;
    QByteArray requestLine_;
    std::thread thread_;
};
