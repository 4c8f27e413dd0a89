#pragma once

#include "settings/TextSource.h"
#include "ui/Dialogs.h"

#include <QString>

#include <optional>
#include <span>

// The pages the main window hosts.
enum class Page { Home, ChangePin, ResetPin, Update, Certificates, TokenInformation };

// What entering a navigation item does.
enum class NavigationAction {
    None,
    SelectFirstChild,
    ShowPage,          // show the row's page
    ShowCertificates,  // the certificates page, after a PIN change logged in anew
    ShowTokenItem,     // the home page with the address the service named
    OpenForm,          // clear the home page's address, show the home page, then the row's checks
                       // and its form
};

// One item of the navigation: everything its caption decides.
struct NavigationRow {
    TextId caption = TextId::HomeItem;
    bool captionIsMenuLabel = false;  // the token item with the service's label
    NavigationAction action = NavigationAction::None;
    std::optional<Page> page;         // shown by ShowPage
    std::optional<Page> pageOnLeave;  // hidden when the item is left
    bool stateCheck = false;          // refused until the first synchronisation has started
    bool pinGate = false;             // needs the user logged in
    std::optional<FormKind> form;  // opened by OpenForm; RequestType starts the registration path
};

// Finds the row of an item's caption. Captions are compared with the language texts at the moment
// of the decision, row by row in the table's order; the first match counts.
class NavigationRules {
public:
    explicit NavigationRules(TextSource texts);

    // Every row, in the order in which captions are compared.
    static std::span<const NavigationRow> rows();

    // The row whose caption the item carries; nothing for a caption no row knows.
    const NavigationRow* find(const QString& caption, const QString& menuLabel) const;

private:
    TextSource texts_;
};
