#include "app/CTokenManagerDlg.h"

#include "app/CAbout.h"
#include "app/CAboutDlg.h"
#include "app/CDirTreeCtrl.h"
#include "app/CEmptyPage.h"
#include "app/NavigationTree.h"
#include "app/WebAddress.h"
#include "pages/CTicker.h"
#include "pages/CTokenInfo.h"
#include "pin/CPassword.h"
#include "pin/CPinCode.h"
#include "settings/DeploymentSettings.h"
#include "settings/RemoteConfiguration.h"
#include "ui/CBitmapPicture.h"
#include "ui/FormData.h"
#include "ui/QtDialogs.h"
#include "ui/Style.h"
#include "ui/WindowThread.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace {

const QString kCaption = QStringLiteral("Norvane Token Manager v1.0");
// The window's system-menu item for the About box.
const QString kAboutItem = QStringLiteral("&About");
constexpr int kTimerPeriodMs = 1000;
// After this long the close hides the window and goes on waiting for the watch thread, whose
// exchanges all end within their own time limits.
constexpr int kCloseHideAfterMs = 3000;
constexpr int kTickerTextHeight = 16;
constexpr int kTickerSpeed = 2;

// The options of the installed program for every part the caller left empty.
CTokenManagerDlg::Options completed(CTokenManagerDlg::Options options) {
    if (!options.texts) {
        options.texts = installedTexts();
    }
    if (!options.insertionSteps) {
        options.insertionSteps = &InsertionSteps::installed;
    }
    if (!options.downloadAreaReachable) {
        options.downloadAreaReachable = [] {
            return RemoteConfiguration::installed().downloadAreaReachable();
        };
    }
    return options;
}

}  // namespace

CTokenManagerDlg::CTokenManagerDlg(QWidget* parent) : CTokenManagerDlg(Options{}, parent) {}

CTokenManagerDlg::CTokenManagerDlg(Options options, QWidget* parent)
    : QDialog(parent),
      options_(completed(std::move(options))),
      texts_(options_.texts),
      ownDialogs_(options_.dialogs == nullptr ? std::make_unique<QtDialogs>(this) : nullptr),
      dialogs_(options_.dialogs != nullptr ? options_.dialogs : ownDialogs_.get()),
      rules_(texts_),
      pinGate_(*dialogs_, texts_),
      openers_(*dialogs_, *this) {
    if (ownDialogs_) {
        ownDialogs_->setFormRunner([this](const FormRequest& request) { return runForm(request); });
        ownDialogs_->setDefaultWaitText(text(TextId::PleaseWait));
    }

    const DeploymentSettings& deployment = DeploymentSettings::installed();
    state_.serviceUrl = deployment.serviceUrl().toUtf8();
    state_.downloadBase = deployment.downloadBase();
    state_.tickerText = text(TextId::TickerText);
    state_.tickerAddress = text(TextId::TickerAddress);

    setWindowIcon(QIcon(Style::picture(QStringLiteral("icon-128"), QSize(128, 128))));
    setStyleSheet(Style::styleSheet());
    layOut();
    restartTicker();
    createPages();

    resetCertificatesPage();
    tree_->setFont(Style::titleFont());
    buildNavigationTree();
    tree_->setEnabled(false);
    banner_->setPicture(QStringLiteral("bitmap-2018"));
    showAboutUrl();

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &CTokenManagerDlg::onTimer);
    timer_->start(kTimerPeriodMs);

    insertionSequence_ = std::make_unique<InsertionSequence>(*this, options_.insertionSteps(*this));
    watch_ = std::make_unique<TokenWatch>(
        *this, [this] { insertionSequence_->run(); }, options_.pollInterval);
    watchThread_ = std::thread([this] {
        watch_->run();
        watchEnded_ = true;
    });
    setWindowTitle(kCaption);
}

CTokenManagerDlg::~CTokenManagerDlg() {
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
    tree_->setGeometry(Style::dialogUnits(0, 75, 172, 175));
    tree_->setIconSize(QSize(25, 25));
    // White behind the items; set through the palette, which costs the tree's painting nothing.
    QPalette white = tree_->palette();
    white.setColor(QPalette::Base, Qt::white);
    tree_->setPalette(white);
    for (const QString& picture : NavigationTree::stateImagePictures()) {
        stateImages_ << QIcon(Style::picture(picture, QSize(25, 25)));
    }
    connect(tree_, &QTreeWidget::currentItemChanged, this, &CTokenManagerDlg::onCurrentItemChanged);
    connect(tree_, &CDirTreeCtrl::selectedItemClicked, this, [this](const QString& caption) {
        if (NavigationRules::opensForm(rules_.actionFor(caption, state_.menuLabel))) {
            enterItem(caption);
        }
    });

    pageHost_ = new QWidget(this);
    pageHost_->setGeometry(Style::dialogUnits(173, 75, 282, 175));
}

void CTokenManagerDlg::createPages() {
    home_ = new CAbout(pageHost_);
    pinCode_ = new CPinCode(*dialogs_, texts_, pageHost_);
    resetPin_ = new CEmptyPage(text(TextId::UnlockPinItem), QString(), pageHost_);
    update_ = new CEmptyPage(text(TextId::UpdateTitle), QString(), pageHost_);
    certificates_ = new CEmptyPage(text(TextId::CertificatesLoginTitle),
                                   QStringLiteral("bitmap-2004"), pageHost_);
    tokenInfo_ = new CTokenInfo(texts_, pageHost_);
    for (QWidget* page :
         {static_cast<QWidget*>(home_), static_cast<QWidget*>(pinCode_),
          static_cast<QWidget*>(resetPin_), static_cast<QWidget*>(update_),
          static_cast<QWidget*>(certificates_), static_cast<QWidget*>(tokenInfo_)}) {
        page->setGeometry(pageHost_->rect());
        page->hide();
    }
    home_->show();
    password_ = new CPassword(texts_, this);
}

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

WindowStateData CTokenManagerDlg::snapshot() const {
    WindowStateData copy;
    runOnThreadOf(const_cast<CTokenManagerDlg*>(this), [&] { copy = state_; });
    return copy;
}

void CTokenManagerDlg::update(const std::function<void(WindowStateData&)>& change) {
    runOnThreadOf(this, [&] { change(state_); });
}

void CTokenManagerDlg::buildNavigationTree() {
    runOnThreadOf(this, [this] {
        showPage(Page::Home, true);
        for (Page hidden : {Page::ChangePin, Page::Certificates, Page::Update, Page::ResetPin,
                            Page::TokenInformation}) {
            showPage(hidden, false);
        }
        const NavigationContent content = NavigationTree::build(state_, texts_);
        if (content.clearAboutUrl) {
            state_.aboutUrl.clear();
        }
        // One and a half plain rows, and never less than the 25-pixel state pictures need.
        const int itemHeight = std::max(int(std::lround(1.5 * tree_->fontMetrics().height())), 27);

        tree_->blockSignals(true);
        tree_->clear();
        tokenItem_ = nullptr;
        for (const NavigationItem& root : content.roots) {
            auto* item = new QTreeWidgetItem(tree_, QStringList(root.caption));
            if (root.stateImage > 0) {
                item->setIcon(0, stateImages_.at(root.stateImage));
            }
            QFont font = tree_->font();
            font.setBold(root.bold);
            item->setFont(0, font);
            item->setSizeHint(0, QSize(-1, itemHeight));
            for (const NavigationItem& child : root.children) {
                auto* leaf = new QTreeWidgetItem(item, QStringList(child.caption));
                leaf->setSizeHint(0, QSize(-1, itemHeight));
            }
            item->setExpanded(true);
            tokenItem_ = item;  // the last root is the token item
        }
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
    runOnThreadOf(this, [this] {
        // The forms in the order in which an open one is looked for; at most one is closed.
        const QDialog* forms[] = {password_};
        for (const QDialog* form : forms) {
            if (form->isVisible()) {
                const_cast<QDialog*>(form)->hide();
                const_cast<QDialog*>(form)->reject();
                return;
            }
        }
    });
}

void CTokenManagerDlg::tokenArrived(const QString& serialNumber) {
    runOnThreadOf(this, [&] {
        tree_->setEnabled(true);
        state_.tokenPresent = true;
        state_.serialNumber = serialNumber;
    });
}

void CTokenManagerDlg::tokenLeft() {
    closeOpenForm();
    runOnThreadOf(this, [this] {
        state_.pinVerified = false;
        state_.tokenEmpty = true;
        tree_->setEnabled(false);
        state_.tokenPresent = false;
        if (tokenItem_ != nullptr) {
            tree_->setCurrentItem(tokenItem_);
        }
        showPage(Page::Home, true);
        for (Page hidden : {Page::ChangePin, Page::Certificates, Page::Update, Page::ResetPin}) {
            showPage(hidden, false);
        }
        resetCertificatesPage();
    });
}

void CTokenManagerDlg::resetCertificatesPage() {
    certificates_->title()->setText(text(TextId::CertificatesLoginTitle));
    certificates_->picture()->setPicture(QStringLiteral("bitmap-2004"));
}

void CTokenManagerDlg::onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    if (previous != nullptr) {
        if (const auto hidden = rules_.pageToHide(previous->text(0), state_.menuLabel)) {
            showPage(*hidden, false);
        }
    }
    if (current != nullptr) {
        enterItem(current->text(0));
    }
}

void CTokenManagerDlg::enterItem(const QString& caption) {
    if (!state_.tokenPresent) {
        if (tokenItem_ != nullptr) {
            tree_->setCurrentItem(tokenItem_);
        }
        showPage(Page::Home, true);
        return;
    }
    const NavigationAction action = rules_.actionFor(caption, state_.menuLabel);
    switch (action) {
        case NavigationAction::None:
            return;
        case NavigationAction::SelectFirstChild:
            if (QTreeWidgetItem* item = tree_->currentItem(); item && item->childCount() > 0) {
                tree_->setCurrentItem(item->child(0));
            }
            return;
        case NavigationAction::ShowChangePin:
            showPage(Page::ChangePin, true);
            return;
        case NavigationAction::ShowCertificates:
            // After a PIN change the certificates page logs in anew, with the new PIN.
            if (pinCode_->takePinChanged()) {
                resetCertificatesPage();
            }
            showPage(Page::Certificates, true);
            return;
        case NavigationAction::ShowUpdate:
            showPage(Page::Update, true);
            return;
        case NavigationAction::ShowHome:
            showPage(Page::Home, true);
            return;
        case NavigationAction::ShowResetPin:
            showPage(Page::ResetPin, true);
            return;
        case NavigationAction::ShowTokenItem:
            showPage(Page::Home, true);
            home_->showAboutUrl(state_.aboutUrl);
            return;
        case NavigationAction::ShowTokenInformation:
            showPage(Page::TokenInformation, true);
            return;
        default:
            runRequestItem(action);
            return;
    }
}

void CTokenManagerDlg::runRequestItem(NavigationAction action) {
    state_.aboutUrl.clear();
    showPage(Page::Home, true);
    if (NavigationRules::needsStateCheck(action) && !pinGate_.stateCheck(state_)) {
        return;
    }
    if (NavigationRules::needsPinGate(action) && !pinGate_.pass(tokenContext_, *this)) {
        return;
    }
    switch (action) {
        case NavigationAction::Renewal:
            openers_.openRenewal();
            break;
        case NavigationAction::Registration:
            openers_.openRegistrationPath();
            break;
        case NavigationAction::ChangeInformation:
            openers_.openChangeInformation();
            break;
        case NavigationAction::CertificationDocument:
            openers_.openCertificationDocument();
            break;
        case NavigationAction::RequestUnlock:
            openers_.openRequestUnlock();
            break;
        case NavigationAction::CustomerInformation:
            openers_.openCustomerInformation();
            break;
        default:
            break;
    }
}

FormResult CTokenManagerDlg::runForm(const FormRequest& request) {
    FormResult result;
    if (request.kind == FormKind::PinPrompt) {
        result.accepted = password_->exec() == QDialog::Accepted;
        password_->hide();
        if (result.accepted) {
            QString pin = password_->takePin();
            result.output.insert(FormData::pin, pin.toUtf8());
            pin.fill(QChar(0));
        }
    }
    // The request and service forms join here as they are built; until then they end cancelled.
    return result;
}

void CTokenManagerDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();  // Enter never ends the window
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CTokenManagerDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ticker_ && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            ticker_->rect().contains(mouse->position().toPoint())) {
            openTickerAddress();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CTokenManagerDlg::openTickerAddress() {
    if (reachabilityCheckRunning_) {
        return;
    }
    reachabilityCheckRunning_ = true;
    // The reachability test runs on a thread of its own: the window never waits on the network.
    auto reachable = std::make_shared<bool>(false);
    QThread* check = QThread::create(
        [reachable, test = options_.downloadAreaReachable] { *reachable = test(); });
    connect(check, &QThread::finished, this, [this, reachable] {
        reachabilityCheckRunning_ = false;
        const auto url = WebAddress::forBrowser(state_.tickerAddress);
        if (*reachable && url) {
            QDesktopServices::openUrl(*url);
        }
    });
    connect(check, &QThread::finished, check, &QObject::deleteLater);
    check->start();
}

void CTokenManagerDlg::showAboutBox() {
    CAboutDlg box(text(TextId::AboutCaption), this);
    box.exec();
}

void CTokenManagerDlg::onTimer() {
    if (startUpdater_.exchange(false) && options_.startUpdater) {
        options_.startUpdater();
    }
}

void CTokenManagerDlg::done(int result) {
    shutDown();
    QDialog::done(result);
}

void CTokenManagerDlg::shutDown() {
    if (closing_) {
        return;
    }
    closing_ = true;
    timer_->stop();
    stopTokenWatch();
    // Only now: the watch thread has ended and no longer reaches the module.
    tokenContext_.unbind();
}

void CTokenManagerDlg::stopTokenWatch() {
    if (ownDialogs_) {
        ownDialogs_->setClosing();
    }
    watch_->requestStop();
    // The watch thread may be waiting for this thread to carry out a change, so events are
    // handled while it finishes.
    QElapsedTimer waited;
    waited.start();
    while (!watchEnded_) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
        if (waited.elapsed() > kCloseHideAfterMs && isVisible()) {
            hide();
        }
    }
    watchThread_.join();
}
