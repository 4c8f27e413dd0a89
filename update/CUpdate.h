#pragma once

#include "settings/TextSource.h"
#include "update/UpdateCheck.h"

#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class Dialogs;
class QLabel;
class QProgressBar;
class QPushButton;
class Worker;

// The update page: the size of the updater, the state of the last check and its progress, and
// the Update, Stop and Cancel buttons. One check runs at a time, the holder's or the silent one
// after an insertion. A downloaded, verified updater waits here until the window's timer starts
// it.
class CUpdate : public QWidget, private UpdateView {
    Q_OBJECT
public:
    CUpdate(Dialogs& dialogs, TextSource texts, UpdateCheckSettings settings,
            QWidget* parent = nullptr);
    ~CUpdate() override;

    // The silent check for base (empty: the default download area); any thread may ask. Nothing
    // happens while another check runs.
    void startAutomaticCheck(const QString& base);
    // Starts the waiting updater, if there is one, from the bytes that were verified.
    void startReadyUpdater();

signals:
    // A verified updater waits to be started.
    void updaterReady();

public slots:
    void checkNow();
    void stopCheck();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void start(bool interactive, const QString& base);
    void finish(std::optional<VerifiedUpdater> saved);
    void resetButtons();
    void showSize(const QString& text) override;
    void showStatus(const QString& text) override;
    void showProgress(qint64 received, qint64 expected) override;

    Dialogs& dialogs_;
    TextSource texts_;
    UpdateCheckSettings settings_;
    QLabel* size_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::atomic<int> shownPercent_{0};  // what the bar shows or is about to; -1 busy
    std::unique_ptr<Worker> check_;
    std::optional<VerifiedUpdater> ready_;
};
