/*
 * Runs the main window around one record, state_, which is read and changed on the window's
 * thread. The token watch runs the insertion sequence on a thread of its own, and the methods it
 * may call carry their work over to the window's thread. Selecting a tree item looks up a rule by
 * caption, which shows a page or starts a request flow on a worker. Closing stops the workers,
 * handles events until they have ended, and only then releases the token context.
 */
#include "app/CTokenManagerDlg.h"

#include "app/CAbout.h"
#include "app/CAboutDlg.h"
#include "app/CDirTreeCtrl.h"
#include "app/InsertionSequence.h"
#include "app/NavigationTree.h"
#include "app/PinGate.h"
#include "app/TickerLink.h"
#include "app/UpdaterTimer.h"
#include "pages/CCertificates.h"
#include "pages/CTicker.h"
#include "pages/CTokenInfo.h"
#include "pin/CPinCode.h"
#include "pin/CResetPin.h"
#include "report/DiagnosticsReport.h"
#include "ui/Accessibility.h"
#include "ui/CBitmapPicture.h"
#include "ui/FormRegistry.h"
#include "ui/QtDialogs.h"
#include "ui/Style.h"
#include "ui/WindowThread.h"
#include "update/CUpdate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QShortcut>

#include <cmath>

namespace {

const QString kCaption = QStringLiteral("Norvane Token Manager v1.0");
// The window's system-menu item for the About box.
const QString kAboutItem = QStringLiteral("&About");
// After this long the close hides the window and goes on waiting for the workers, whose
// exchanges all end within their own time limits once they are asked to stop.
constexpr int kCloseHideAfterMs = 3000;
constexpr int kTickerTextHeight = 16;
constexpr int kTickerSpeed = 2;

}  // namespace

// Members are built in the order the class declares them, and several use earlier ones: dialogs_
// needs ownDialogs_, launcher_ needs dialogs_, services_ needs launcher_, and the request flow
// needs services_ and openers_. Reordering the declarations would hand out references to objects
// not yet built.
CTokenManagerDlg::CTokenManagerDlg(WindowOptions options, QWidget* parent)
    : QDialog(parent),
      options_(std::move(options)),
      texts_(options_.texts),
      ownDialogs_(options_.dialogs == nullptr ? std::make_unique<QtDialogs>(this) : nullptr),
      dialogs_(options_.dialogs != nullptr ? options_.dialogs : ownDialogs_.get()),
      rules_(texts_),
      forms_(std::make_unique<FormRegistry>(this)),
      launcher_(*dialogs_, *this, texts_, options_.catalogueLoad),
      services_{
          *this,
          *dialogs_,
          texts_,
          launcher_,
          turn_,
          [this](TokenContext& token) { return PinGate(*dialogs_, texts_).pass(token, *this); },
          options_.recordAuthorityCommand},
      openers_(launcher_, *this),
      requestItemFlow_(services_, tokenContext_, openers_) {
    if (options_.fetchPendingRequests) {
        openers_.setPendingRequestsFetch([this](const QString& code, const std::stop_token& stop) {
            options_.fetchPendingRequests(services_, code, stop);
        });
    }
    if (options_.registerForms) {
        options_.registerForms(*forms_, services_);
    }
    forms_->setMissingFormHandler([this](FormKind) {
        dialogs_->showMessage(text(TextId::NotAvailableYet), text(TextId::Caption),
                              MessageIcon::Information);
    });
    // Only the window's own dialogs are set up here; dialogs supplied in the options are used as
    // they come.
    if (ownDialogs_) {
        ownDialogs_->setFormRunner(
            [this](const FormRequest& request) { return forms_->run(request); });
        ownDialogs_->setDefaultWaitText(text(TextId::PleaseWait));
    }

    // The state is filled before the ticker is started and the tree built, as both read it.
    state_.serviceUrl = options_.serviceUrl;
    state_.downloadBase = options_.downloadBase;
    state_.tickerText = text(TextId::TickerText);
    state_.tickerAddress = text(TextId::TickerAddress);

    setWindowIcon(QIcon(Style::picture(QStringLiteral("icon-128"), QSize(128, 128))));
    setStyleSheet(Style::styleSheet());
    Accessibility::install();
    // The order matters from here: the pages are children of the host that layOut makes, and
    // building the tree shows the home page, so it needs the pages.
    layOut();
    restartTicker();
    createPages();

    resetCertificatesPage();
    // Set before the tree is filled, because setContent derives each root's font from the tree's
    // own.
    tree_->setFont(Style::titleFont());
    buildNavigationTree();
    // The tree stays disabled until tokenArrived enables it.
    tree_->setEnabled(false);
    banner_->setPicture(QStringLiteral("bitmap-2018"));
    banner_->setCaption(text(TextId::BannerSlogan));
    showAboutUrl();

    tickerLink_ = new TickerLink(options_.downloadAreaReachable, this);
    updaterTimer_ = new UpdaterTimer([this] { update_->startReadyUpdater(); }, this);
    // Connected after the timer exists, since the slot uses it without a check.
    connect(update_, &CUpdate::updaterReady, this, &CTokenManagerDlg::requestUpdaterStart);

    InsertionSteps steps = options_.insertionSteps(services_);
    // The defaults fill only the steps the options leave empty, so a supplied step takes
    // precedence.
    if (!steps.startAutomaticUpdateCheck) {
        steps.startAutomaticUpdateCheck = [this](const QString& base) {
            update_->startAutomaticCheck(base);
        };
    }
    if (!steps.openRenewal) {
        // Asked from the token watch's thread; the item's flow starts from the window's.
        steps.openRenewal = [this] {
            QMetaObject::invokeMethod(this, &CTokenManagerDlg::openRenewal, Qt::QueuedConnection);
        };
    }
    insertionSequence_ = std::make_unique<InsertionSequence>(*this, std::move(steps));
    watch_ = std::make_unique<TokenWatch>(
        *this, [this](std::stop_token stop) { insertionSequence_->run(stop); },
        options_.pollInterval);
    // Started once the pages, the tree, the timer and the insertion sequence exist, because its
    // callback may reach them from then on.
    watch_->start();
    setWindowTitle(kCaption);
}

CTokenManagerDlg::~CTokenManagerDlg() {
    // A window closed through done() has shut down already, and this call returns at once. It
    // matters for a window destroyed without being closed.
    shutDown();
}

void CTokenManagerDlg::layOut() {
    setFixedSize(Style::dialogUnits(0, 0, 455, 250).size());

    banner_ = new CBitmapPicture(this);
    banner_->setGeometry(Style::dialogUnits(0, 0, 455, 52));
    banner_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(banner_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(kAboutItem, this, &CTokenManagerDlg::showAboutBox);
        menu.exec(banner_->mapToGlobal(at));
    });
    // The platform offers no system menu of the program's own; F1 opens the About box too.
    auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, &CTokenManagerDlg::showAboutBox);

    ticker_ = new CTicker(this);
    ticker_->setGeometry(Style::dialogUnits(0, 52, 455, 23));
    ticker_->installEventFilter(this);

    tree_ = new CDirTreeCtrl(this);
    // No label names the tree and the language files have no text for it: assistive technology
    // reads it as the window, then its current item.
    tree_->setAccessibleName(kCaption);
    tree_->setGeometry(Style::dialogUnits(0, 75, 172, 175));
    // White behind the items, so their text is black whatever the desktop's palette; set through
    // the palette, which costs the tree's painting nothing.
    QPalette white = tree_->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Text, Qt::black);
    tree_->setPalette(white);
    connect(tree_, &QTreeWidget::currentItemChanged, this, &CTokenManagerDlg::onCurrentItemChanged);
    // Clicking the current item changes no selection, so this signal is what lets the holder open
    // a form again while its item is still selected. Items with other actions ignore the second
    // click.
    connect(tree_, &CDirTreeCtrl::selectedItemClicked, this, [this](const QString& caption) {
        const NavigationRow* row = rules_.find(caption, state_.menuLabel);
        if (row != nullptr && row->action == NavigationAction::OpenForm) {
            enterItem(caption);
        }
    });

    pageHost_ = new QWidget(this);
    pageHost_->setGeometry(Style::dialogUnits(173, 75, 282, 175));
}

void CTokenManagerDlg::createPages() {
    home_ = new CAbout(pageHost_);
    pinCode_ = new CPinCode(*dialogs_, texts_, pageHost_);
    resetPin_ = new CResetPin(*dialogs_, texts_, options_.resetPinKeys, pageHost_);
    update_ = new CUpdate(*dialogs_, texts_, options_.update, pageHost_);
    certificates_ = new CCertificates(*dialogs_, texts_, options_.certificates, pageHost_);
    tokenInfo_ = new CTokenInfo(texts_, pageHost_);
    // The pages all fill the same rectangle, so they start hidden and only the home page is shown.
    for (Page each : {Page::Home, Page::ChangePin, Page::ResetPin, Page::Update, Page::Certificates,
                      Page::TokenInformation}) {
        page(each)->setGeometry(pageHost_->rect());
        page(each)->hide();
    }
    home_->show();
}

// Callers use the result without checking for null. A new page therefore needs a case here, as
// well as a place in the lists of createPages and showOnly.
QWidget* CTokenManagerDlg::page(Page which) const {
    switch (which) {
        case Page::Home:
            return home_;
        case Page::ChangePin:
            return pinCode_;
        case Page::ResetPin:
            return resetPin_;
        case Page::Update:
            return update_;
        case Page::Certificates:
            return certificates_;
        case Page::TokenInformation:
            return tokenInfo_;
    }
    return nullptr;
}

void CTokenManagerDlg::showPage(Page which, bool visible) {
    page(which)->setVisible(visible);
}

void CTokenManagerDlg::showOnly(Page which) {
    for (Page each : {Page::Home, Page::ChangePin, Page::ResetPin, Page::Update, Page::Certificates,
                      Page::TokenInformation}) {
        if (each != which) {
            showPage(each, false);
        }
    }
    showPage(which, true);
}

// The whole record is copied on the window's thread, so a worker gets values that belong together.
// The lambda writes to a local by reference, which relies on runOnThreadOf returning only when it
// has run.
WindowStateData CTokenManagerDlg::snapshot() const {
    WindowStateData copy;
    runOnThreadOf(const_cast<CTokenManagerDlg*>(this), [&] { copy = state_; });
    return copy;
}

// The change runs on the window's thread, so it must not wait for a worker that is itself waiting
// for this thread.
void CTokenManagerDlg::update(const std::function<void(WindowStateData&)>& change) {
    runOnThreadOf(this, [&] { change(state_); });
}

void CTokenManagerDlg::buildNavigationTree() {
    runOnThreadOf(this, [this] {
        showOnly(Page::Home);
        const NavigationContent content = NavigationTree::build(state_, texts_);
        // Cleared before the token item is selected below, because entering that item hands the
        // address to the home page.
        if (content.clearAboutUrl) {
            state_.aboutUrl.clear();
        }
        // Refilling deletes the old items while tokenItem_ still points at one of them. With
        // signals blocked, no selection change can run enterItem in that state; the selection made
        // afterwards is meant to be noticed.
        tree_->blockSignals(true);
        tokenItem_ = tree_->setContent(content);
        tree_->blockSignals(false);
        tree_->setCurrentItem(tokenItem_);
    });
}

void CTokenManagerDlg::restartTicker() {
    runOnThreadOf(this, [this] {
        ticker_->setGradient(state_.tickerColours.left, state_.tickerColours.right);
        ticker_->setContent(state_.tickerText, state_.tickerColours.text, 0xFFFFFF,
                            QStringLiteral("Arial"), kTickerTextHeight, kTickerSpeed);
    });
}

void CTokenManagerDlg::showAboutUrl() {
    runOnThreadOf(this, [this] { home_->showAboutUrl(state_.aboutUrl); });
}

void CTokenManagerDlg::closeOpenForm() {
    runOnThreadOf(this, [this] { forms_->cancelOpenForm(); });
}

// The presence flag and the serial number are set in one turn on the window's thread, so a
// snapshot does not see one without the other.
void CTokenManagerDlg::tokenArrived(const QString& serialNumber) {
    runOnThreadOf(this, [&] {
        tree_->setEnabled(true);
        state_.tokenPresent = true;
        state_.serialNumber = serialNumber;
    });
}

void CTokenManagerDlg::tokenLeft() {
    // An open form is cancelled first, before the state and the pages change underneath it.
    closeOpenForm();
    runOnThreadOf(this, [this] {
        // A flow still loading the catalogue for this token stops; its form never opens.
        if (requestItem_) {
            requestItem_->cancel();
        }
        state_.pinVerified = false;
        state_.tokenEmpty = true;
        tree_->setEnabled(false);
        // Cleared before the selection moves, so that enterItem takes its branch for an absent
        // token and stays on the home page.
        state_.tokenPresent = false;
        // The pointer is null when the content had no roots.
        if (tokenItem_ != nullptr) {
            tree_->setCurrentItem(tokenItem_);
        }
        for (Page hidden : {Page::ChangePin, Page::Certificates, Page::Update, Page::ResetPin}) {
            showPage(hidden, false);
        }
        showPage(Page::Home, true);
        // PINs typed for this token must not be spent on the next one.
        pinCode_->clearEdits();
        resetCertificatesPage();
    });
}

void CTokenManagerDlg::requestUpdaterStart() {
    // The timer was given the function that starts the updater when the window was built; this
    // only asks it for a start.
    updaterTimer_->requestStart();
}

void CTokenManagerDlg::resetCertificatesPage() {
    certificates_->reset();
}

void CTokenManagerDlg::onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    // The page being left is hidden before the new item is entered, which may show another in the
    // same place.
    if (previous != nullptr) {
        const NavigationRow* row = rules_.find(previous->text(0), state_.menuLabel);
        if (row != nullptr && row->pageOnLeave) {
            showPage(*row->pageOnLeave, false);
        }
    }
    if (current != nullptr) {
        enterItem(current->text(0));
    }
}

void CTokenManagerDlg::enterItem(const QString& caption) {
    if (!state_.tokenPresent) {
        if (tokenItem_ != nullptr) {
            // Selecting the token item comes back here through the selection signal. The item is
            // current by then, so selecting it again changes nothing and the nesting ends.
            tree_->setCurrentItem(tokenItem_);
        }
        showPage(Page::Home, true);
        return;
    }
    const NavigationRow* row = rules_.find(caption, state_.menuLabel);
    if (row == nullptr) {
        return;
    }
    switch (row->action) {
        case NavigationAction::None:
            return;
        case NavigationAction::SelectFirstChild:
            if (QTreeWidgetItem* item = tree_->currentItem(); item && item->childCount() > 0) {
                // The new selection raises the signal again, so the child's own action runs before
                // this call returns. A root without children just stays selected.
                tree_->setCurrentItem(item->child(0));
            }
            return;
        case NavigationAction::ShowPage:
            showPage(*row->page, true);
            return;
        case NavigationAction::ShowCertificates:
            // After a PIN change the certificates page logs in anew, with the new PIN.
            if (pinCode_->takePinChanged()) {
                resetCertificatesPage();
            }
            showPage(Page::Certificates, true);
            return;
        case NavigationAction::ShowTokenItem:
            showPage(Page::Home, true);
            // Entering the item loads the address again. An empty address leaves the home page as
            // it is.
            home_->showAboutUrl(state_.aboutUrl);
            return;
        case NavigationAction::OpenForm:
            startRequestItem(*row);
            return;
    }
}

void CTokenManagerDlg::startRequestItem(const NavigationRow& row) {
    // The address is dropped when a form is asked for, so returning to the token item does not
    // load it again until the state gets a new one.
    state_.aboutUrl.clear();
    showPage(Page::Home, true);
    if (requestItemRunning()) {
        return;  // one flow at a time: its prompt or form is already in front of the holder
    }
    // Looked up here, on the window's thread, so that the worker need not touch the form registry.
    const bool available = row.form && forms_->has(*row.form);
    // The row is captured by value, as the job goes on after this method has returned. Replacing
    // the previous worker is acceptable only because the check above found no flow running.
    requestItem_ = std::make_unique<Worker>([this, row, available](std::stop_token stop) {
        requestItemFlow_.run(row, available, stop);
        return WorkResult{};
    });
    requestItem_->start();
}

void CTokenManagerDlg::openRenewal() {
    // The call is queued from another thread, so it can arrive while shutDown is handling events,
    // when no new flow may start.
    if (closing_) {
        return;
    }
    // Renewal takes the same path as a click on its item, starting from the first rule that names
    // the form. With no such rule nothing happens.
    for (const NavigationRow& row : NavigationRules::rows()) {
        if (row.form == FormKind::Renewal) {
            startRequestItem(row);
            return;
        }
    }
}

void CTokenManagerDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();  // Enter never ends the window
        return;
    }
    // Escape goes on to QDialog, which rejects the dialog and so reaches done(), unless the page
    // with the focus has taken the key.
    QDialog::keyPressEvent(event);
}

bool CTokenManagerDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ticker_ && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A button released outside the ticker opens nothing, so a press can be abandoned by
        // dragging away. The event is passed on in either case.
        if (mouse->button() == Qt::LeftButton &&
            ticker_->rect().contains(mouse->position().toPoint())) {
            tickerLink_->open(state_.tickerAddress);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CTokenManagerDlg::showAboutBox() {
    // The report function captures nothing, so it can run on a worker without reading the window's
    // state.
    CAboutDlg box(text(TextId::AboutCaption), this,
                  {dialogs_, [](std::stop_token stop) {
                       return DiagnosticsReport::gather({}, stop).text();
                   }});
    box.exec();
}

void CTokenManagerDlg::done(int result) {
    // Accepting and rejecting the dialog both come through here, so the workers have ended before
    // QDialog ends the modal loop.
    shutDown();
    QDialog::done(result);
}

void CTokenManagerDlg::shutDown() {
    if (closing_) {
        return;
    }
    // Set before events are handled below: a second close arriving during the wait then returns at
    // once and starts no wait of its own.
    closing_ = true;
    // Stopped before the wait, so that the events handled there do not start the updater.
    updaterTimer_->stop();
    // Every worker of the program stops now, and every transfer with it; what still asks the
    // holder something gets no answer, so nothing can hold the close up.
    Worker::shutDown();
    if (ownDialogs_) {
        ownDialogs_->setClosing();
    }
    // A worker may be waiting for this thread to carry out a change, so events are handled while
    // the workers finish.
    QElapsedTimer waited;
    waited.start();
    // The loop has no time limit of its own and ends only when every worker has. Each round gives
    // the workers up to 10 ms and then handles events for up to 10 ms. Past 3000 ms the window is
    // hidden, once, and the waiting goes on.
    while (!Worker::allEnded(std::chrono::milliseconds(10))) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (waited.elapsed() > kCloseHideAfterMs && isVisible()) {
            hide();
        }
    }
    // Only now: no worker reaches the module through the window's context any more.
    tokenContext_.unbind();
}
