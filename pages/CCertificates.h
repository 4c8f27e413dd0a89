#pragma once

#include "pages/CCertificateViewer.h"
#include "pages/CertificateListing.h"
#include "pages/CertificateStatusChecks.h"
#include "settings/TextSource.h"
#include "token/CaStore.h"
#include "token/Ocsp.h"
#include "token/TokenContext.h"
#include "token/TokenObjects.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class CBitmapPicture;
class Dialogs;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// What the certificates page works with from outside; tests set their own.
struct CertificatePageOptions {
    Clock clock = systemClock();
    // Where issuers are looked up and the viewer's chain comes from; null: the system's trust
    // store alone.
    std::shared_ptr<const CaStore> caStore;
    OcspLimits ocspLimits;
    // Asks for the certificate file to install; empty when the holder cancels.
    std::function<QString(QWidget* parent)> chooseCertificateFile;
    SaveFileChooser chooseExportFile;
};

// The certificates page: the holder logs in with the user PIN, then sees what the token holds,
// each certificate with its status, its container and the keys in it, can view a certificate,
// install one from a file (context menu) and log out.
//
// The list is shown at once; each certificate's revocation check runs in the background, all at
// the same time, and its status fills in when it answers. A reset or a new listing cancels the
// checks still running, and their answers never reach the new list.
class CCertificates : public QWidget {
    Q_OBJECT
public:
    CCertificates(Dialogs& dialogs, TextSource texts, CertificatePageOptions options,
                  QWidget* parent = nullptr);
    ~CCertificates() override;

    bool loggedIn() const { return loggedIn_; }
    // Checks of the current listing that have not answered yet.
    int checksOutstanding() const { return checks_.outstanding(); }
    QTreeWidget* tree() const { return tree_; }
    QLineEdit* pinEdit() const { return pinEdit_; }

public slots:
    void logIn();
    void logOut();
    // Back to the login view without logging the token out, as at start, after a PIN change and
    // when the token goes: the checks stop, the list and any open viewer go.
    void reset();
    // Opens the viewer on the certificate of the selected row.
    void viewSelected();
    void installFromFile();

signals:
    // A status came in (or all were known at once); tests and benchmarks wait for it.
    void statusesChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setListMode(bool list);
    // Reads the user PIN's tries left from the token into the line under the PIN.
    void showTries();
    void fill();
    void clearList();
    void showStatus(int position, CertificateState state);
    void selectionChanged();
    void showContextMenu(const QPoint& at);
    const TokenCertificate* selectedCertificate() const;

    Dialogs& dialogs_;
    TextSource texts_;
    CertificatePageOptions options_;
    TokenContext context_;
    bool loggedIn_ = false;

    std::vector<TokenCertificate> certificates_;
    std::vector<CertificateState> states_;
    std::vector<QTreeWidgetItem*> rootOf_;  // the root row of each certificate

    CBitmapPicture* picture_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* loginPanel_ = nullptr;
    QLineEdit* pinEdit_ = nullptr;
    QLabel* tries_ = nullptr;
    QWidget* listPanel_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QPushButton* viewButton_ = nullptr;

    CertificateStatusChecks checks_;  // last: its answers need everything above
};
