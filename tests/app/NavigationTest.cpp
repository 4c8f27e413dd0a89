/*
 * Covers how the navigation tree is built from the window state, what its entries do when entered
 * or left, the version text and the filter for browser addresses. Tree and rules meet through
 * captions: build puts a caption on each item, and find takes that caption, plus the menu label,
 * to return the row with action, pages, checks and form. Both therefore need the same text source.
 * Here fakeText takes that place, so captions read as T and a number.
 */
#include "app/NavigationRules.h"
#include "app/NavigationTree.h"
#include "app/VersionText.h"
#include "app/WebAddress.h"
#include "settings/TextSource.h"
#include "tests/app/FakeTexts.h"

#include <gtest/gtest.h>

namespace {

QStringList captionsOf(const std::vector<NavigationItem>& items) {
    QStringList captions;
    for (const NavigationItem& item : items) {
        captions << item.caption;
    }
    return captions;
}

struct CertificateItemsCase {
    const char* name;
    bool serviceFeatures;
    bool tokenEmpty;
    QStringList children;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the struct's
// namespace; without it a case would be printed as raw bytes.
void PrintTo(const CertificateItemsCase& c, std::ostream* os) {
    *os << c.name;
}

class CertificateItems : public ::testing::TestWithParam<CertificateItemsCase> {};

TEST_P(CertificateItems, FollowServiceFeaturesAndTokenEmpty) {
    WindowStateData state;
    state.serviceFeatures = GetParam().serviceFeatures;
    state.tokenEmpty = GetParam().tokenEmpty;
    const NavigationContent content = NavigationTree::build(state, fakeText);

    // Has to be an ASSERT: the lines below index roots 0 to 3, which would run past the end of a
    // shorter vector.
    ASSERT_EQ(content.roots.size(), 4u);
    EXPECT_EQ(captionsOf(content.roots), (QStringList{QStringLiteral("T1"), QStringLiteral("T3"),
                                                      QStringLiteral("T4"), QStringLiteral("T5")}));
    EXPECT_EQ(captionsOf(content.roots[0].children),
              (QStringList{QStringLiteral("T260"), QStringLiteral("T2"), QStringLiteral("T300")}));
    EXPECT_EQ(captionsOf(content.roots[1].children), GetParam().children);
    EXPECT_TRUE(content.roots[2].children.empty());
    EXPECT_TRUE(content.roots[3].children.empty());
}

// All four flag combinations. Without service features the token flag changes nothing and T3 has
// no children; with them an empty token offers T239 alone, and a filled one adds T40, T244, T46
// and T45 after it. The case name becomes part of the test name, so it must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tree, CertificateItems,
    ::testing::Values(
        CertificateItemsCase{"NoServiceFeaturesEmptyToken", false, true, {}},
        CertificateItemsCase{"NoServiceFeatures", false, false, {}},
        CertificateItemsCase{"ServiceFeaturesEmptyToken", true, true, {QStringLiteral("T239")}},
        CertificateItemsCase{"ServiceFeatures",
                             true,
                             false,
                             {QStringLiteral("T239"), QStringLiteral("T40"), QStringLiteral("T244"),
                              QStringLiteral("T46"), QStringLiteral("T45")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A fresh state has no menu label, so the last root falls back to T5 and the about address is to
// be cleared. Setting the label flips both results together.
TEST(NavigationTree, TokenItemTakesTheMenuLabelOrFallsBackAndClearsTheAddress) {
    WindowStateData state;
    NavigationContent content = NavigationTree::build(state, fakeText);
    EXPECT_EQ(content.roots.back().caption, QStringLiteral("T5"));
    EXPECT_TRUE(content.clearAboutUrl);

    state.menuLabel = QStringLiteral("My authority");
    content = NavigationTree::build(state, fakeText);
    EXPECT_EQ(content.roots.back().caption, QStringLiteral("My authority"));
    EXPECT_FALSE(content.clearAboutUrl);
}

TEST(NavigationTree, RootsCarryTheirStateImages) {
    const NavigationContent content = NavigationTree::build(WindowStateData{}, fakeText);
    const QStringList pictures = NavigationTree::stateImagePictures();
    QStringList shown;
    for (const NavigationItem& root : content.roots) {
        EXPECT_TRUE(root.bold);
        // stateImage is an index into stateImagePictures, so moving a picture there changes what
        // the roots show. Comparing names instead of numbers catches a mismatch.
        shown << pictures.at(root.stateImage);
    }
    EXPECT_EQ(shown, (QStringList{QStringLiteral("bitmap-2013"), QStringLiteral("bitmap-2014"),
                                  QStringLiteral("bitmap-2015"), QStringLiteral("bitmap-2016")}));
}

// Every item of the tree with what entering and leaving it does, as the holder sees it.
TEST(NavigationRules, EachCaptionHasItsRow) {
    const NavigationRules rules(fakeText);
    using A = NavigationAction;
    struct Expected {
        const char* caption;
        A action;
        std::optional<Page> page;
        std::optional<Page> pageOnLeave;
        bool stateCheck;
        bool pinGate;
        std::optional<FormKind> form;
    };
    // The checks vary by form: T40, T239 and T244 need both, T46 and T45 only the PIN, T300
    // neither. T26 and T47 have rows although the tree cases above do not show them.
    const Expected table[] = {
        {"T1", A::SelectFirstChild, {}, Page::Home, false, false, {}},
        {"T2", A::ShowPage, Page::ChangePin, Page::ChangePin, false, false, {}},
        {"T3", A::ShowCertificates, Page::Certificates, Page::Certificates, false, false, {}},
        {"T4", A::ShowPage, Page::Update, Page::Update, false, false, {}},
        {"T5", A::ShowPage, Page::Home, Page::Home, false, false, {}},
        {"T26", A::ShowPage, Page::ResetPin, Page::ResetPin, false, false, {}},
        {"T40", A::OpenForm, {}, Page::Home, true, true, FormKind::Renewal},
        {"T239", A::OpenForm, {}, Page::Home, true, true, FormKind::RequestType},
        {"T244", A::OpenForm, {}, Page::Home, true, true, FormKind::ChangeInformation},
        {"T46", A::OpenForm, {}, Page::Home, false, true, FormKind::CertificationDocument},
        {"T260", A::ShowPage, Page::TokenInformation, Page::TokenInformation, false, false, {}},
        {"T300", A::OpenForm, {}, Page::Home, false, false, FormKind::RequestUnlock},
        {"T45", A::OpenForm, {}, Page::Home, false, true, FormKind::CustomerInformation},
        {"T47", A::None, {}, Page::Home, false, false, {}},
    };
    for (const Expected& e : table) {
        const NavigationRow* row = rules.find(QString::fromUtf8(e.caption), QString());
        ASSERT_NE(row, nullptr) << e.caption;
        EXPECT_EQ(row->action, e.action) << e.caption;
        EXPECT_EQ(row->page, e.page) << e.caption;
        EXPECT_EQ(row->pageOnLeave, e.pageOnLeave) << e.caption;
        EXPECT_EQ(row->stateCheck, e.stateCheck) << e.caption;
        EXPECT_EQ(row->pinGate, e.pinGate) << e.caption;
        EXPECT_EQ(row->form, e.form) << e.caption;
    }
    EXPECT_EQ(rules.find(QStringLiteral("something else"), QString()), nullptr);
}

// The label can equal a fixed caption, and then the order of the lookup decides. With label T260
// the token item wins over the fixed T260 row; with label T46 the fixed row wins and its form
// opens.
TEST(NavigationRules, MenuLabelComesAfterText46AndBeforeText260) {
    const NavigationRules rules(fakeText);
    const auto actionFor = [&](const QString& caption, const QString& menuLabel) {
        const NavigationRow* row = rules.find(caption, menuLabel);
        return row != nullptr ? row->action : NavigationAction::None;
    };
    EXPECT_EQ(actionFor(QStringLiteral("Label"), QStringLiteral("Label")),
              NavigationAction::ShowTokenItem);
    EXPECT_EQ(actionFor(QStringLiteral("T260"), QStringLiteral("T260")),
              NavigationAction::ShowTokenItem);
    EXPECT_EQ(actionFor(QStringLiteral("T46"), QStringLiteral("T46")), NavigationAction::OpenForm);
    EXPECT_EQ(rules.find(QStringLiteral("T260"), QStringLiteral("T260"))->pageOnLeave, Page::Home);
}

TEST(VersionText, ShowsTheShortFormWhenBuildAndRevisionAreZero) {
    EXPECT_EQ(VersionText::format(1, 0, 23, 1102), QStringLiteral("1.0.23.1102"));
    EXPECT_EQ(VersionText::format(2, 1, 0, 0), QStringLiteral("2.1"));
    EXPECT_EQ(VersionText::format(0, 0, 0, 5), QStringLiteral("0.0.0.5"));
    EXPECT_EQ(VersionText::format(0, 0, 0, 0), QString());
    // Tied to the program's current number, so a new version needs this literal changed too.
    EXPECT_EQ(VersionText::program(), QStringLiteral("1.0.23.1102"));
}

TEST(WebAddress, OnlyWebAddressesGoToTheBrowser) {
    EXPECT_EQ(WebAddress::forBrowser(QStringLiteral(" https://ca.test/a?b=1\r\n")),
              QUrl(QStringLiteral("https://ca.test/a?b=1")));
    EXPECT_TRUE(WebAddress::forBrowser(QStringLiteral("http://ca.test/")));
    for (const char* refused : {"", "   ", "file:///bin/sh", "/usr/bin/xterm", "ca.test/page",
                                "javascript:alert(1)", "https://", "smb://server/share"}) {
        EXPECT_FALSE(WebAddress::forBrowser(QString::fromUtf8(refused))) << refused;
    }
}

}  // namespace
