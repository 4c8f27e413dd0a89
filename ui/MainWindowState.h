#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

// Colours are 24-bit values in the order 0x00BBGGRR.
struct TickerColours {
    quint32 left = 0x0000FF;
    quint32 right = 0x29298E;
    quint32 text = 0xFFFFFF;
};

// The notice counter from the start of the first synchronisation of the run on; the request
// items that need the service are refused while the counter is below it.
constexpr int kNoticeCounterSynchronised = 3;

// The main window's shared state. The window thread owns it; other threads read copies and
// change it only through MainWindowState::update, which runs on the window thread in order.
struct WindowStateData {
    bool tokenPresent = false;
    QString serialNumber;
    bool pinVerified = false;
    int noticeCounter = 0;  // below 3 until the first synchronisation of the run has started
    bool tokenEmpty = true;
    bool serviceFeatures = true;  // once off, stays off for the rest of the run
    QString menuLabel;
    QString tickerText;
    QString tickerAddress;
    TickerColours tickerColours;
    QByteArray serviceUrl;  // UTF-8
    QString downloadBase;
    QString aboutUrl;  // address shown on the home page
};

class MainWindowState {
public:
    virtual ~MainWindowState() = default;

    // A consistent copy of the state, taken on the window thread.
    virtual WindowStateData snapshot() const = 0;
    // Applies a change on the window thread; returns when it is done.
    virtual void update(const std::function<void(WindowStateData&)>& change) = 0;

    // Window operations that other subsystems ask for; each runs on the window thread.
    virtual void buildNavigationTree() = 0;
    virtual void restartTicker() = 0;
    virtual void showAboutUrl() = 0;
    virtual void closeOpenForm() = 0;
};
