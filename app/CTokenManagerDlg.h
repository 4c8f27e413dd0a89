#pragma once

#include "app/FormOpeners.h"
#include "app/NavigationRules.h"
#include "app/RequestItemFlow.h"
#include "app/TokenWatch.h"
#include "app/WindowOptions.h"
#include "platform/Worker.h"
#include "token/TokenContext.h"

#include <QDialog>

#include <memory>

class CAbout;
class CCertificates;
class CBitmapPicture;
class CDirTreeCtrl;
class CUpdate;
class CPinCode;
class CResetPin;
class CTicker;
class CTokenInfo;
class FormRegistry;
class InsertionSequence;
class QtDialogs;
class QTreeWidgetItem;
class TickerLink;
class UpdaterTimer;

// The program's only top-level window (dialog 102): banner, ticker, navigation tree and the page
// host. It lays them out, switches pages as the navigation says, and applies the shared state of
// the running program, which the token watch and the workers change through MainWindowState on
// this window's thread.
class CTokenManagerDlg : public QDialog, public TokenWatchWindow {
    Q_OBJECT
public:
    explicit CTokenManagerDlg(WindowOptions options, QWidget* parent = nullptr);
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
    void requestUpdaterStart();

    QWidget* page(Page which) const;
    CDirTreeCtrl* navigationTree() const { return tree_; }
    CTicker* ticker() const { return ticker_; }
    FormRegistry& forms() const { return *forms_; }
    // Whether a request item's flow (PIN gate, catalogue, form) is still under way.
    bool requestItemRunning() const { return requestItem_ && !requestItem_->finished(); }
    // Whether the token watch has looked at the readers once (see TokenWatch::watching).
    bool tokenWatchStarted() const { return watch_ && watch_->watching(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void done(int result) override;

private:
    void layOut();
    void createPages();
    void showPage(Page which, bool visible);
    void showOnly(Page which);
    // Back to the login view, as at start and after a removal.
    void resetCertificatesPage();
    void onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void enterItem(const QString& caption);
    void startRequestItem(const NavigationRow& row);
    // The renewal item's flow, as when the holder enters the item.
    void openRenewal();
    void showAboutBox();
    // The close request's steps, once, whether the window ends or is destroyed first.
    void shutDown();
    QString text(TextId id) const { return texts_(id); }

    WindowOptions options_;
    TextSource texts_;
    std::unique_ptr<QtDialogs> ownDialogs_;
    Dialogs* dialogs_;

    WindowStateData state_;      // read and written on the window thread only
    TokenContext tokenContext_;  // the window's binding, through which the PIN gate logs in
    NavigationRules rules_;
    std::unique_ptr<FormRegistry> forms_;
    HolderTurn turn_;
    FormLauncher launcher_;
    WindowServices services_;  // what the window lends the flows that run for it
    FormOpeners openers_;
    RequestItemFlow requestItemFlow_;

    CBitmapPicture* banner_ = nullptr;
    CTicker* ticker_ = nullptr;
    CDirTreeCtrl* tree_ = nullptr;
    QWidget* pageHost_ = nullptr;
    CAbout* home_ = nullptr;
    CPinCode* pinCode_ = nullptr;
    CResetPin* resetPin_ = nullptr;
    CUpdate* update_ = nullptr;
    CCertificates* certificates_ = nullptr;
    CTokenInfo* tokenInfo_ = nullptr;
    QTreeWidgetItem* tokenItem_ = nullptr;
    TickerLink* tickerLink_ = nullptr;
    UpdaterTimer* updaterTimer_ = nullptr;
    bool closing_ = false;

    std::unique_ptr<InsertionSequence> insertionSequence_;
    std::unique_ptr<TokenWatch> watch_;
    std::unique_ptr<Worker> requestItem_;
};
