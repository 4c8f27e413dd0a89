#pragma once

#include "ui/MainWindowState.h"

#include <QMutex>
#include <QStringList>

// A MainWindowState without a window: the state under a lock, and the window operations recorded
// by name so tests can check which ones ran and in what order.
class PlainWindowState : public MainWindowState {
public:
    WindowStateData snapshot() const override;
    void update(const std::function<void(WindowStateData&)>& change) override;
    void buildNavigationTree() override;
    void restartTicker() override;
    void showAboutUrl() override;
    void closeOpenForm() override;

    QStringList operations() const;

private:
    void record(const QString& operation);

    mutable QMutex mutex_;
    WindowStateData data_;
    QStringList operations_;
};
