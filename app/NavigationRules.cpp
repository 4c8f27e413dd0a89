#include "app/NavigationRules.h"

#include <utility>

namespace {

using A = NavigationAction;

// The comparison order puts the token item with the service's label after text 46 and before
// text 260; the labels the service gives never equal the other captions in practice, and where one
// does, both orders the window ever used hide and show the same pages.
const NavigationRow kRows[] = {
    {TextId::TokenGroupItem,
     false,
     A::SelectFirstChild,
     {},
     Page::Home,
     false,
     false,
     std::nullopt},
    {TextId::ChangePinItem, false, A::ShowPage, Page::ChangePin, Page::ChangePin, false, false,
     std::nullopt},
    {TextId::CertificatesItem, false, A::ShowCertificates, Page::Certificates, Page::Certificates,
     false, false, std::nullopt},
    {TextId::UpdateItem, false, A::ShowPage, Page::Update, Page::Update, false, false,
     std::nullopt},
    {TextId::HomeItem, false, A::ShowPage, Page::Home, Page::Home, false, false, std::nullopt},
    {TextId::UnlockPinItem, false, A::ShowPage, Page::ResetPin, Page::ResetPin, false, false,
     std::nullopt},
    {TextId::RenewItem, false, A::OpenForm, {}, Page::Home, true, true, FormKind::Renewal},
    {TextId::RegisterItem, false, A::OpenForm, {}, Page::Home, true, true, FormKind::RequestType},
    {TextId::ChangeInfoItem,
     false,
     A::OpenForm,
     {},
     Page::Home,
     true,
     true,
     FormKind::ChangeInformation},
    {TextId::DocumentItem,
     false,
     A::OpenForm,
     {},
     Page::Home,
     false,
     true,
     FormKind::CertificationDocument},
    {TextId::HomeItem, true, A::ShowTokenItem, Page::Home, Page::Home, false, false, std::nullopt},
    {TextId::TokenInfoItem, false, A::ShowPage, Page::TokenInformation, Page::TokenInformation,
     false, false, std::nullopt},
    {TextId::RequestUnlockItem,
     false,
     A::OpenForm,
     {},
     Page::Home,
     false,
     false,
     FormKind::RequestUnlock},
    {TextId::CustomerInfoItem,
     false,
     A::OpenForm,
     {},
     Page::Home,
     false,
     true,
     FormKind::CustomerInformation},
    // No tree build makes this item; a caption that equals its text still leaves to the home page.
    {TextId::RevocationItem, false, A::None, {}, Page::Home, false, false, std::nullopt},
};

}  // namespace

NavigationRules::NavigationRules(TextSource texts) : texts_(std::move(texts)) {}

std::span<const NavigationRow> NavigationRules::rows() {
    return kRows;
}

const NavigationRow* NavigationRules::find(const QString& caption, const QString& menuLabel) const {
    for (const NavigationRow& row : kRows) {
        const bool matches =
            row.captionIsMenuLabel ? caption == menuLabel : caption == texts_(row.caption);
        if (matches) {
            return &row;
        }
    }
    return nullptr;
}
