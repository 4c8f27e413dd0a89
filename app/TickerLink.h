#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <stop_token>

// A click on the ticker: its address opens in the holder's browser when the download area
// answers. The check runs on a worker, one at a time, so the window never waits on the network.
class TickerLink : public QObject {
    Q_OBJECT
public:
    using Reachability = std::function<bool(std::stop_token)>;

    explicit TickerLink(Reachability downloadAreaReachable, QObject* parent = nullptr);

    void open(const QString& address);

private:
    Reachability reachable_;
    bool checking_ = false;
};
