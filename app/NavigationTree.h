#pragma once

#include "settings/TextSource.h"
#include "ui/MainWindowState.h"

#include <QString>
#include <QStringList>

#include <vector>

// What the navigation tree holds for a given window state; the window only draws it.
struct NavigationItem {
    QString caption;
    int stateImage = 0;  // index into stateImagePictures(); 0: none
    bool bold = false;
    std::vector<NavigationItem> children;
};

struct NavigationContent {
    std::vector<NavigationItem> roots;  // the last root is the token item
    // The token item fell back to its default caption, so the home page shows its picture.
    bool clearAboutUrl = false;
};

namespace NavigationTree {

// The pictures of the tree's state images, in image-list order (index 0 is never shown).
QStringList stateImagePictures();

NavigationContent build(const WindowStateData& state, const TextSource& texts);

// Whether the tree holds the renewal item in this state.
bool offersRenewal(const WindowStateData& state);

}  // namespace NavigationTree
