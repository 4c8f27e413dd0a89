// The fullest navigation tree, in the installed texts of each language, in a tree of the main
// window's size.
#include "app/CDirTreeCtrl.h"
#include "app/NavigationTree.h"
#include "tests/pages/QtApplication.h"
#include "tests/ui/InstalledLanguage.h"
#include "ui/Style.h"

#include <QScrollBar>
#include <QTest>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

namespace {

class NavigationTreeFit : public WithQtApplication, public ::testing::TestWithParam<const char*> {};

// With the service's features offered and certificates on the token, every item is in the tree:
// all of them show at once, none cut short.
TEST_P(NavigationTreeFit, FullestTreeNeedsNoScrollingAndCutsNoCaption) {
    const TextSource texts = installedLanguage(GetParam());
    ASSERT_FALSE(texts(TextId::ChangeInfoItem).isEmpty()) << "language file not readable";
    WindowStateData state;
    state.serviceFeatures = true;
    state.tokenEmpty = false;

    QWidget window;
    window.setStyleSheet(Style::styleSheet());
    CDirTreeCtrl tree(&window);
    tree.setGeometry(Style::dialogUnits(0, 75, 172, 175));
    tree.setFont(Style::titleFont());
    tree.setContent(NavigationTree::build(state, texts));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    EXPECT_FALSE(tree.verticalScrollBar()->isVisible());
    EXPECT_FALSE(tree.horizontalScrollBar()->isVisible());
    int items = 0;
    for (QTreeWidgetItemIterator it(&tree); *it; ++it, ++items) {
        QTreeWidgetItem* item = *it;
        const std::string caption = item->text(0).toStdString();
        EXPECT_TRUE(tree.viewport()->rect().contains(tree.visualItemRect(item))) << caption;
        EXPECT_TRUE(tree.captionFits(item)) << caption;
    }
    EXPECT_EQ(items, 12);
}

INSTANTIATE_TEST_SUITE_P(Languages, NavigationTreeFit, ::testing::ValuesIn(kInstalledLanguages),
                         installedLanguageName);

}  // namespace
