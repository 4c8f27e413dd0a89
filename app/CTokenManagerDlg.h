#pragma once

#include "app/FormOpeners.h"
#include "app/InsertionSequence.h"
#include "app/NavigationRules.h"
#include "app/PinGate.h"
#include "settings/TextSource.h"
#include "app/TokenWatch.h"
#include "token/TokenContext.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class CAbout;
class CBitmapPicture;
class CDirTreeCtrl;
class CEmptyPage;
class CPassword;
class CPinCode;
class CTicker;
class CTokenInfo;
class QtDialogs;
class QTimer;
class QTreeWidgetItem;

// The program's only top-level window (dialog 102): banner, ticker, navigation tree and the page
// host. It holds the shared state of the running program; the token watch thread and the other
// workers change it through MainWindowState, which carries every change to the window thread.
class CTokenManagerDlg : public QDialog, public TokenWatchWindow {
    Q_OBJECT
public:
    // What the window works with; each part left empty takes the installed program's own.
    struct Options {
        Dialogs* dialogs = nullptr;
        TextSource texts;
        std::function<InsertionSteps(MainWindowState&)> insertionSteps;
        std::function<bool()> downloadAreaReachable;
        std::chrono::milliseconds pollInterval = TokenWatch::kPollInterval;
        // Starts the updater that the update page downloaded and verified.
        std::function<void()> startUpdater;
    };

    explicit CTokenManagerDlg(QWidget* parent = nullptr);
    explicit CTokenManagerDlg(Options options, QWidget* parent = nullptr);
    ~CTokenManagerDlg() override;

    WindowStateData snapshot() const override;
    void update(const std::function<void(WindowStateData&)>& change) override;
    void buildNavigationTree() override;
    void restartTicker() override;
    void showAboutUrl() override;
    void closeOpenForm() override;
    void tokenArrived(const QString& serialNumber) override;
    void tokenLeft() override;

    // Asked for by the update page once an updater is ready; the one-second timer starts it.
    void requestUpdaterStart() { startUpdater_ = true; }

    QWidget* page(Page which) const;
    CDirTreeCtrl* navigationTree() const { return tree_; }
    CTicker* ticker() const { return ticker_; }
    CPassword* pinPrompt() const { return password_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void done(int result) override;

private:
    void createPages();
    void layOut();
    void showPage(Page which, bool visible);
    // Back to the login view, as at start and after a removal.
    void resetCertificatesPage();
    void onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void enterItem(const QString& caption);
    void runRequestItem(NavigationAction action);
    FormResult runForm(const FormRequest& request);
    void openTickerAddress();
    void showAboutBox();
    void onTimer();
    // The close request's steps, once, whether the window ends or is destroyed first.
    void shutDown();
    void stopTokenWatch();
    QString text(TextId id) const { return texts_(id); }

    Options options_;
    TextSource texts_;
    std::unique_ptr<QtDialogs> ownDialogs_;
    Dialogs* dialogs_;

    WindowStateData state_;      // read and written on the window thread only
    TokenContext tokenContext_;  // the window thread's binding, for the PIN gate
    NavigationRules rules_;
    PinGate pinGate_;
    FormOpeners openers_;

    CBitmapPicture* banner_ = nullptr;
    CTicker* ticker_ = nullptr;
    CDirTreeCtrl* tree_ = nullptr;
    QWidget* pageHost_ = nullptr;
    CAbout* home_ = nullptr;
    CPinCode* pinCode_ = nullptr;
    CEmptyPage* resetPin_ = nullptr;
    CEmptyPage* update_ = nullptr;
    CEmptyPage* certificates_ = nullptr;
    CTokenInfo* tokenInfo_ = nullptr;
    CPassword* password_ = nullptr;
    QList<QIcon> stateImages_;  // drawn once, in image-list order
    QTreeWidgetItem* tokenItem_ = nullptr;
    QTimer* timer_ = nullptr;
    bool reachabilityCheckRunning_ = false;
    bool closing_ = false;
    std::atomic<bool> startUpdater_{false};

    std::unique_ptr<InsertionSequence> insertionSequence_;
    std::unique_ptr<TokenWatch> watch_;
    std::thread watchThread_;
    std::atomic<bool> watchEnded_{false};
};
