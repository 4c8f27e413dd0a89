/*
 * Turns a window state into the navigation's four roots as plain data, with captions taken from
 * the texts at the time of the build. The service switch and the empty-token flag decide the
 * children of the certificates root, and the menu label decides the caption of the last root.
 */
#include "app/NavigationTree.h"

namespace NavigationTree {

namespace {

// Positions in stateImagePictures().
constexpr int kTokenRootImage = 1;
constexpr int kCertificatesRootImage = 2;
constexpr int kUpdateRootImage = 4;
constexpr int kTokenItemImage = 5;

NavigationItem leaf(const TextSource& texts, TextId id) {
    return NavigationItem{texts(id), 0, false, {}};
}

}  // namespace

// The order is tied to the image constants above: kUpdateRootImage is 4 and so picks the fifth
// entry, bitmap-2015. The first entry holds the place of index 0, and dropping it would shift the
// others.
QStringList stateImagePictures() {
    return {QStringLiteral("bitmap-2013"), QStringLiteral("bitmap-2013"),
            QStringLiteral("bitmap-2014"), QStringLiteral("bitmap-2017"),
            QStringLiteral("bitmap-2015"), QStringLiteral("bitmap-2016")};
}

bool offersRenewal(const WindowStateData& state) {
    return state.serviceFeatures && !state.tokenEmpty;
}

NavigationContent build(const WindowStateData& state, const TextSource& texts) {
    NavigationContent content;

    NavigationItem token{texts(TextId::TokenGroupItem), kTokenRootImage, true, {}};
    token.children = {leaf(texts, TextId::TokenInfoItem), leaf(texts, TextId::ChangePinItem),
                      leaf(texts, TextId::RequestUnlockItem)};
    content.roots.push_back(token);

    NavigationItem certificates{texts(TextId::CertificatesItem), kCertificatesRootImage, true, {}};
    if (state.serviceFeatures) {
        certificates.children.push_back(leaf(texts, TextId::RegisterItem));
        // With the service features on, an empty token leaves the register item alone; any other
        // token gives five children.
        if (offersRenewal(state)) {
            for (TextId id : {TextId::RenewItem, TextId::ChangeInfoItem, TextId::DocumentItem,
                              TextId::CustomerInfoItem}) {
                certificates.children.push_back(leaf(texts, id));
            }
        }
    }
    content.roots.push_back(certificates);

    content.roots.push_back(NavigationItem{texts(TextId::UpdateItem), kUpdateRootImage, true, {}});

    NavigationItem home{state.menuLabel, kTokenItemImage, true, {}};
    // NavigationRules finds this item by its caption: the service's label leads to the address the
    // service named, the default text to the plain home page.
    if (state.menuLabel.isEmpty()) {
        home.caption = texts(TextId::HomeItem);
        content.clearAboutUrl = true;
    }
    content.roots.push_back(home);
    return content;
}

}  // namespace NavigationTree
