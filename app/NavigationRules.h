#pragma once

#include "settings/TextSource.h"

#include <QString>

#include <optional>

// The pages the main window hosts.
enum class Page { Home, ChangePin, ResetPin, Update, Certificates, TokenInformation };

// What selecting a navigation item does.
enum class NavigationAction {
    None,
    SelectFirstChild,
    ShowChangePin,
    ShowCertificates,
    ShowUpdate,
    ShowHome,
    ShowResetPin,
    ShowTokenItem,  // the item captioned with the service's menu label
    ShowTokenInformation,
    Renewal,
    Registration,
    ChangeInformation,
    CertificationDocument,
    RequestUnlock,
    CustomerInformation,
};

// Decides from an item's caption what leaving and entering it does. Captions are compared with
// the language texts at the moment of the decision, in a fixed order; the first match counts.
class NavigationRules {
public:
    explicit NavigationRules(TextSource texts);

    // The page hidden when the item is left; the change itself is never refused.
    std::optional<Page> pageToHide(const QString& caption, const QString& menuLabel) const;
    NavigationAction actionFor(const QString& caption, const QString& menuLabel) const;

    // The request items: they clear the home page's address, show the home page and open a
    // form. A click on such an item while it is selected opens the form again.
    static bool opensForm(NavigationAction action);
    // Request items refused until the first synchronisation of the run has started.
    static bool needsStateCheck(NavigationAction action);
    // Request items that need the user logged in.
    static bool needsPinGate(NavigationAction action);

private:
    bool is(const QString& caption, TextId id) const { return caption == texts_(id); }

    TextSource texts_;
};
