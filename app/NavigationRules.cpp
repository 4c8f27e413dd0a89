#include "app/NavigationRules.h"

#include <utility>

NavigationRules::NavigationRules(TextSource texts) : texts_(std::move(texts)) {}

std::optional<Page> NavigationRules::pageToHide(const QString& caption,
                                                const QString& menuLabel) const {
    if (is(caption, TextId::TokenGroupItem)) {
        return Page::Home;
    }
    if (is(caption, TextId::ChangePinItem)) {
        return Page::ChangePin;
    }
    if (is(caption, TextId::UpdateItem)) {
        return Page::Update;
    }
    if (is(caption, TextId::CertificatesItem)) {
        return Page::Certificates;
    }
    if (is(caption, TextId::HomeItem)) {
        return Page::Home;
    }
    if (is(caption, TextId::UnlockPinItem)) {
        return Page::ResetPin;
    }
    if (caption == menuLabel) {
        return Page::Home;
    }
    if (is(caption, TextId::TokenInfoItem)) {
        return Page::TokenInformation;
    }
    for (TextId id :
         {TextId::RenewItem, TextId::RegisterItem, TextId::ChangeInfoItem, TextId::RevocationItem,
          TextId::RequestUnlockItem, TextId::CustomerInfoItem, TextId::DocumentItem}) {
        if (is(caption, id)) {
            return Page::Home;
        }
    }
    return std::nullopt;
}

NavigationAction NavigationRules::actionFor(const QString& caption,
                                            const QString& menuLabel) const {
    static const std::pair<TextId, NavigationAction> beforeMenuLabel[] = {
        {TextId::TokenGroupItem, NavigationAction::SelectFirstChild},
        {TextId::ChangePinItem, NavigationAction::ShowChangePin},
        {TextId::CertificatesItem, NavigationAction::ShowCertificates},
        {TextId::UpdateItem, NavigationAction::ShowUpdate},
        {TextId::HomeItem, NavigationAction::ShowHome},
        {TextId::UnlockPinItem, NavigationAction::ShowResetPin},
        {TextId::RenewItem, NavigationAction::Renewal},
        {TextId::RegisterItem, NavigationAction::Registration},
        {TextId::ChangeInfoItem, NavigationAction::ChangeInformation},
        {TextId::DocumentItem, NavigationAction::CertificationDocument},
    };
    static const std::pair<TextId, NavigationAction> afterMenuLabel[] = {
        {TextId::TokenInfoItem, NavigationAction::ShowTokenInformation},
        {TextId::RequestUnlockItem, NavigationAction::RequestUnlock},
        {TextId::CustomerInfoItem, NavigationAction::CustomerInformation},
    };
    for (const auto& [id, action] : beforeMenuLabel) {
        if (is(caption, id)) {
            return action;
        }
    }
    if (caption == menuLabel) {
        return NavigationAction::ShowTokenItem;
    }
    for (const auto& [id, action] : afterMenuLabel) {
        if (is(caption, id)) {
            return action;
        }
    }
    return NavigationAction::None;
}

bool NavigationRules::opensForm(NavigationAction action) {
    switch (action) {
        case NavigationAction::Renewal:
        case NavigationAction::Registration:
        case NavigationAction::ChangeInformation:
        case NavigationAction::CertificationDocument:
        case NavigationAction::RequestUnlock:
        case NavigationAction::CustomerInformation:
            return true;
        default:
            return false;
    }
}

bool NavigationRules::needsStateCheck(NavigationAction action) {
    return action == NavigationAction::Renewal || action == NavigationAction::Registration ||
           action == NavigationAction::ChangeInformation;
}

bool NavigationRules::needsPinGate(NavigationAction action) {
    return opensForm(action) && action != NavigationAction::RequestUnlock;
}
