/*
 * Drives a page with two panels, a PIN login and a tree of certificates and keys, and shows one at
 * a time. A successful logIn switches to the tree and calls fill, which lists the token's objects,
 * builds the rows and starts the status checks; their results come back through showStatus by
 * position. certificates_, states_ and rootOf_ share that position as their index, so they are
 * filled and cleared together. logOut and reset empty them and bring the login panel back.
 */
#include "pages/CCertificates.h"

#include "pages/CertificateDetails.h"
#include "pages/CertificateInstall.h"
#include "platform/Secret.h"
#include "token/PinTries.h"
#include "token/UserLogin.h"
#include "ui/CBitmapPicture.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

// These roles on column 0 hold a row's CertificateItemKind and its index into certificates_.
// Handlers go by them and not by the row's text, which showStatus rewrites.
constexpr int kKindRole = Qt::UserRole;
constexpr int kCertificateRole = Qt::UserRole + 1;
const QString kLoginPicture = QStringLiteral("bitmap-2004");
const QString kListPicture = QStringLiteral("bitmap-2006");

QPushButton* button(const QString& text, const char* name, Style::ButtonRole role,
                    QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    Style::setButtonRole(b, role);
    return b;
}

// The pictures are drawn once: a list of twenty certificates has a hundred rows.
QIcon iconOf(CertificateItemKind kind) {
    // Function-local statics are built at the first call, when the application object exists. At
    // namespace scope the pixmaps would be made before it, which Qt does not allow.
    static const QIcon certificate(Style::picture(QStringLiteral("bitmap-2009"), QSize(24, 24)));
    static const QIcon key(Style::picture(QStringLiteral("bitmap-2002"), QSize(24, 24)));
    switch (kind) {
        case CertificateItemKind::CertificateRoot:
        case CertificateItemKind::Certificate:
            return certificate;
        case CertificateItemKind::PrivateKey:
        case CertificateItemKind::PublicKey:
            return key;
        case CertificateItemKind::KeyPairRoot:
        case CertificateItemKind::Container:
            break;
    }
    return {};
}

// Fills a new row of the tree with the item and its children, below it.
QTreeWidgetItem* fillRow(QTreeWidgetItem* row, const CertificateItem& item) {
    // The caller has already given the row its text; this adds the data and the icon, then
    // recurses. Each child is constructed with its row as parent, which places it in the tree and
    // gives the tree ownership.
    row->setData(0, kKindRole, int(item.kind));
    row->setData(0, kCertificateRole, item.certificate);
    row->setIcon(0, iconOf(item.kind));
    for (const CertificateItem& child : item.children) {
        fillRow(new QTreeWidgetItem(row, {child.text}), child);
    }
    return row;
}

// Fills only the options left empty, so the rest of the page can use the store and both choosers
// without testing them for null.
CertificatePageOptions withDefaults(CertificatePageOptions options) {
    if (!options.caStore) {
        options.caStore = std::make_shared<const CaStore>(QStringList{}, true);
    }
    if (!options.chooseCertificateFile) {
        options.chooseCertificateFile = [](QWidget* parent) {
            return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                                QStringLiteral("Certificates File (*.cer*)"));
        };
    }
    if (!options.chooseExportFile) {
        options.chooseExportFile = standardSaveFileChooser();
    }
    return options;
}

}  // namespace

// The check lambda copies the store pointer and the limits out of options_, so options_ must be
// initialised before checks_. Members follow their declaration order in the class, not the order
// of this list. The copied shared pointer also keeps the store alive for the checks.
CCertificates::CCertificates(Dialogs& dialogs, TextSource texts, CertificatePageOptions options,
                             QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      texts_(std::move(texts)),
      options_(withDefaults(std::move(options))),
      checks_(this, [store = options_.caStore, limits = options_.ocspLimits](X509* certificate,
                                                                             std::stop_token stop) {
          return checkListedCertificate(*store, certificate, std::move(stop), limits);
      }) {
    picture_ = new CBitmapPicture(this);
    picture_->setFixedSize(Style::dialogUnits(0, 0, 32, 20).size());
    title_ = Style::textLabel(QString(), this);
    title_->setObjectName(QStringLiteral("pageTitle"));
    title_->setFont(Style::titleFont());
    auto* head = new QHBoxLayout;
    head->addWidget(picture_);
    head->addWidget(title_, 1);

    loginPanel_ = new QWidget(this);
    pinEdit_ = new QLineEdit(loginPanel_);
    pinEdit_->setObjectName(QStringLiteral("pin"));
    pinEdit_->setEchoMode(QLineEdit::Password);
    // Without an input method, typed characters go straight into the edit and are not composed or
    // suggested elsewhere.
    pinEdit_->setAttribute(Qt::WA_InputMethodEnabled, false);
    auto* pinLabel = Style::textLabel(texts_(TextId::PinLabel), loginPanel_);
    pinLabel->setBuddy(pinEdit_);
    tries_ = Style::textLabel(QString(), loginPanel_);
    tries_->setObjectName(QStringLiteral("pinTries"));
    tries_->setWordWrap(true);
    auto* login =
        button(texts_(TextId::LoginButton), "loginButton", Style::ButtonRole::Primary, loginPanel_);
    auto* clear = button(texts_(TextId::CancelButton), "clearButton", Style::ButtonRole::Secondary,
                         loginPanel_);
    connect(login, &QPushButton::clicked, this, &CCertificates::logIn);
    // Despite its cancel text, this button only empties the edit: the page stays as it is and the
    // token is not involved.
    connect(clear, &QPushButton::clicked, pinEdit_, &QLineEdit::clear);
    auto* loginRow = new QHBoxLayout;
    loginRow->addWidget(pinLabel);
    loginRow->addWidget(pinEdit_, 1);
    auto* loginButtons = new QHBoxLayout;
    loginButtons->addStretch(1);
    loginButtons->addWidget(login);
    loginButtons->addWidget(clear);
    auto* loginLayout = new QVBoxLayout(loginPanel_);
    loginLayout->setContentsMargins(0, 0, 0, 0);
    loginLayout->addLayout(loginRow);
    loginLayout->addWidget(tries_);
    loginLayout->addLayout(loginButtons);
    loginLayout->addStretch(1);

    listPanel_ = new QWidget(this);
    tree_ = new QTreeWidget(listPanel_);
    tree_->setObjectName(QStringLiteral("contents"));
    tree_->setHeaderHidden(true);
    tree_->setIconSize(QSize(24, 24));
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QTreeWidget::currentItemChanged, this, &CCertificates::selectionChanged);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Key and group rows must stop here, since viewSelected would answer a double click on
        // them with the message that no certificate is chosen.
        if (item != nullptr && CertificateItemKind(item->data(0, kKindRole).toInt()) ==
                                   CertificateItemKind::Certificate) {
            viewSelected();
        }
    });
    connect(tree_, &QWidget::customContextMenuRequested, this, &CCertificates::showContextMenu);
    viewButton_ =
        button(texts_(TextId::ViewButton), "viewButton", Style::ButtonRole::Primary, listPanel_);
    auto* logout = button(texts_(TextId::LogoutButton), "logoutButton",
                          Style::ButtonRole::Secondary, listPanel_);
    connect(viewButton_, &QPushButton::clicked, this, &CCertificates::viewSelected);
    connect(logout, &QPushButton::clicked, this, &CCertificates::logOut);
    auto* listButtons = new QHBoxLayout;
    listButtons->addStretch(1);
    listButtons->addWidget(viewButton_);
    listButtons->addWidget(logout);
    auto* listLayout = new QVBoxLayout(listPanel_);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(tree_, 1);
    listLayout->addLayout(listButtons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Style::dluToPixelsX(7), Style::dluToPixelsY(5),
                               Style::dluToPixelsX(7), Style::dluToPixelsY(5));
    layout->addLayout(head);
    layout->addSpacing(Style::dluToPixelsY(4));
    layout->addWidget(loginPanel_);
    layout->addWidget(listPanel_, 1);
    // Comes last because setListMode uses the picture, the title, both panels and the view button,
    // which must all exist.
    setListMode(false);
}

// Cancels while certificates_ and the rows still exist, before the members and child widgets are
// torn down.
CCertificates::~CCertificates() {
    checks_.cancel();
}

void CCertificates::setListMode(bool list) {
    picture_->setPicture(list ? kListPicture : kLoginPicture);
    title_->setText(texts_(list ? TextId::CertificatesListTitle : TextId::CertificatesLoginTitle));
    loginPanel_->setVisible(!list);
    listPanel_->setVisible(list);
    // Both modes start with viewing disabled; selectionChanged enables it once a certificate row
    // is current.
    viewButton_->setEnabled(false);
}

void CCertificates::logIn() {
    QString typed = pinEdit_->text();
    const Secret pin = Secret::takeText(typed);
    // Only LoggedIn leaves the login panel. Refused empties the edit and reads the tries again, as
    // the failed attempt may have changed them; the other results leave the panel as it was.
    switch (logInUser(context_, pin, dialogs_, texts_)) {
        case UserLoginResult::LoggedIn:
            pinEdit_->clear();
            loggedIn_ = true;
            // Must run before fill: fill selects the first row and selectionChanged then sets the
            // view button, which a later setListMode would disable again.
            setListMode(true);
            fill();
            return;
        case UserLoginResult::Refused:
            pinEdit_->clear();
            showTries();
            return;
        case UserLoginResult::NotSent:  // the PIN stays for the holder to check
        case UserLoginResult::TokenUnreadable:
        case UserLoginResult::PinLengthOutOfRange:
            return;
    }
}

void CCertificates::showTries() {
    const QString text = pinTriesText(readUserPinTries(context_), texts_);
    tries_->setText(text);
    // An empty text hides the label, so it takes no room in the layout.
    tries_->setVisible(!text.isEmpty());
}

// The checks and the list go before the session is closed. The second clearList, inside reset,
// then finds nothing left to remove.
void CCertificates::logOut() {
    clearList();
    context_.logout();
    reset();
}

// Unlike logOut, this does not log out of the token; it only puts the page back to its logged-out
// form.
void CCertificates::reset() {
    loggedIn_ = false;
    clearList();
    // Viewers are created as children of this page, so this finds the open ones and no certificate
    // stays on screen after a logout. They also delete themselves on close; Qt accepts the
    // repeated deleteLater and deletes once.
    for (CCertificateViewer* viewer : findChildren<CCertificateViewer*>()) {
        viewer->close();
        viewer->deleteLater();
    }
    setListMode(false);
    // A hidden page skips the tries here, because showEvent reads them when the page next appears.
    if (isVisible()) {
        showTries();
    }
}

void CCertificates::clearList() {
    // The order matters: the checks were given raw X509 pointers taken from certificates_, so they
    // are cancelled before the certificates are released. Clearing the tree deletes the rows that
    // rootOf_ points to, so rootOf_ must be emptied with it.
    checks_.cancel();
    tree_->clear();
    rootOf_.clear();
    states_.clear();
    certificates_.clear();
}

void CCertificates::fill() {
    clearList();
    std::vector<QByteArray> publicKeys;
    std::vector<QByteArray> privateKeys;
    TokenObjects::listCertificates(context_, certificates_);
    TokenObjects::listPublicKeys(context_, publicKeys);
    TokenObjects::listPrivateKeys(context_, privateKeys);

    // One reading of the clock serves the whole list, so all certificates are judged against the
    // same moment.
    const QDateTime now = options_.clock();
    std::vector<std::pair<int, X509*>> toCheck;
    for (int i = 0; i < int(certificates_.size()); ++i) {
        states_.push_back(
            CertificateListing::initialState(certificates_[i].certificate.get(), now));
        if (states_.back() == CertificateState::Checking) {
            // The pair carries the index into certificates_, not the place in toCheck. If
            // certificates 0 and 2 of three need a check, the results arrive for positions 0 and 2
            // and land in states_[0] and states_[2].
            toCheck.emplace_back(i, certificates_[i].certificate.get());
        }
    }
    const std::vector<CertificateItem> roots =
        CertificateListing::build(certificates_, publicKeys, privateKeys, states_, texts_);
    // Positions for which no root row turns up stay null; showStatus then updates the state and
    // leaves the tree alone.
    rootOf_.assign(certificates_.size(), nullptr);
    for (const CertificateItem& root : roots) {
        QTreeWidgetItem* row = fillRow(new QTreeWidgetItem(tree_, {root.text}), root);
        if (root.certificate >= 0) {
            rootOf_[root.certificate] = row;
        }
    }
    tree_->expandAll();
    // The PIN edit is gone: the keyboard moves on in the list, from its first row.
    if (tree_->topLevelItemCount() > 0) {
        tree_->setCurrentItem(tree_->topLevelItem(0));
    }
    tree_->setFocus();
    // Starts last, so that states_, rootOf_ and the rows are in place for the first result.
    checks_.start(toCheck,
                  [this](int position, CertificateState state) { showStatus(position, state); });
    // Emitted even when nothing needs a check, because the states have just been replaced.
    emit statusesChanged();
}

void CCertificates::showStatus(int position, CertificateState state) {
    // Drops a position that does not fit the present list; after clearList, states_ is empty and
    // every position fails this test.
    if (position < 0 || position >= int(states_.size())) {
        return;
    }
    states_[position] = state;
    if (QTreeWidgetItem* row = rootOf_[position]) {
        // The text is built anew from the name and the state, so repeated updates replace each
        // other and do not pile up.
        row->setText(
            0, CertificateListing::displayText(certificates_[position].commonName, state, texts_));
    }
    emit statusesChanged();
}

// Gives null for no current row, a group, a key or a CertificateRoot row. The pointer leads into
// certificates_, so it must not be kept across clearList or fill.
const TokenCertificate* CCertificates::selectedCertificate() const {
    const QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr ||
        CertificateItemKind(item->data(0, kKindRole).toInt()) != CertificateItemKind::Certificate) {
        return nullptr;
    }
    const int position = item->data(0, kCertificateRole).toInt();
    return position >= 0 && position < int(certificates_.size()) ? &certificates_[position]
                                                                 : nullptr;
}

void CCertificates::selectionChanged() {
    viewButton_->setEnabled(selectedCertificate() != nullptr);
}

void CCertificates::viewSelected() {
    const TokenCertificate* selected = selectedCertificate();
    if (selected == nullptr || !selected->certificate) {
        dialogs_.showMessage(texts_(TextId::NoCertificateChosen), texts_(TextId::Caption),
                             MessageIcon::Information);
        return;
    }
    X509* certificate = selected->certificate.get();
    // The viewer receives extracted details and not the X509, so it does not need the selected
    // list entry once it is built.
    auto* viewer = new CCertificateViewer(
        certificateDetails(certificate, options_.caStore->chain(certificate)), dialogs_, texts_,
        options_.chooseExportFile, this);
    // open() returns at once, so the viewer lives on the heap and deletes itself when closed.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setWindowFlag(Qt::Window);
    viewer->open();
}

void CCertificates::installFromFile() {
    if (!loggedIn_) {
        return;
    }
    // The installed certificate joins its key's container, a name only the vendor's module keeps.
    if (!context_.hasVendorExtension()) {
        dialogs_.showMessage(texts_(TextId::VendorModuleNeeded), texts_(TextId::Caption),
                             MessageIcon::Information);
        return;
    }
    const QString path = options_.chooseCertificateFile(this);
    // fill goes along as a callback: it reads the token again, so a new certificate enters the
    // list and the checks the same way as after a login.
    installCertificateFromFile(context_, path, dialogs_, texts_, [this] { fill(); });
}

void CCertificates::showContextMenu(const QPoint& at) {
    if (!loggedIn_ || !tree_->viewport()->rect().contains(at)) {
        return;
    }
    QMenu menu(this);
    menu.addAction(texts_(TextId::InstallCertificateMenu), this, &CCertificates::installFromFile);
    // The point is relative to the viewport, so the viewport must map it; mapping from the tree
    // would be off by its frame. exec blocks until the menu closes, which is why a local menu is
    // enough.
    menu.exec(tree_->viewport()->mapToGlobal(at));
}

// A QLineEdit passes Enter on to its parent, which is how Enter in the PIN edit arrives here. It
// is accepted in list mode too, so it does not travel on to the window.
void CCertificates::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (loginPanel_->isVisible()) {
                logIn();
            }
            event->accept();
            return;
        case Qt::Key_Escape:
            event->accept();  // the page never closes, nor lets Escape close the window
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void CCertificates::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    picture_->setPicture(loggedIn_ ? kListPicture : kLoginPicture);
    if (!loggedIn_) {
        // A spontaneous show comes from the window system, for example when a minimised window is
        // restored. The tries are read only when the program itself shows the page.
        if (!event->spontaneous()) {
            showTries();
        }
        pinEdit_->setFocus();
    }
}
