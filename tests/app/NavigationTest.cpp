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

void PrintTo(const CertificateItemsCase& c, std::ostream* os) {
    *os << c.name;
}

class CertificateItems : public ::testing::TestWithParam<CertificateItemsCase> {};

TEST_P(CertificateItems, FollowServiceFeaturesAndTokenEmpty) {
    WindowStateData state;
    state.serviceFeatures = GetParam().serviceFeatures;
    state.tokenEmpty = GetParam().tokenEmpty;
    const NavigationContent content = NavigationTree::build(state, fakeText);

    ASSERT_EQ(content.roots.size(), 4u);
    EXPECT_EQ(captionsOf(content.roots), (QStringList{QStringLiteral("T1"), QStringLiteral("T3"),
                                                      QStringLiteral("T4"), QStringLiteral("T5")}));
    EXPECT_EQ(captionsOf(content.roots[0].children),
              (QStringList{QStringLiteral("T260"), QStringLiteral("T2"), QStringLiteral("T300")}));
    EXPECT_EQ(captionsOf(content.roots[1].children), GetParam().children);
    EXPECT_TRUE(content.roots[2].children.empty());
    EXPECT_TRUE(content.roots[3].children.empty());
}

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
        shown << pictures.at(root.stateImage);
    }
    EXPECT_EQ(shown, (QStringList{QStringLiteral("bitmap-2013"), QStringLiteral("bitmap-2014"),
                                  QStringLiteral("bitmap-2015"), QStringLiteral("bitmap-2016")}));
}

TEST(NavigationRules, EnteringActsOnTheFirstMatchingCaption) {
    const NavigationRules rules(fakeText);
    const QString none;
    const std::pair<const char*, NavigationAction> table[] = {
        {"T1", NavigationAction::SelectFirstChild},
        {"T2", NavigationAction::ShowChangePin},
        {"T3", NavigationAction::ShowCertificates},
        {"T4", NavigationAction::ShowUpdate},
        {"T5", NavigationAction::ShowHome},
        {"T26", NavigationAction::ShowResetPin},
        {"T40", NavigationAction::Renewal},
        {"T239", NavigationAction::Registration},
        {"T244", NavigationAction::ChangeInformation},
        {"T46", NavigationAction::CertificationDocument},
        {"T260", NavigationAction::ShowTokenInformation},
        {"T300", NavigationAction::RequestUnlock},
        {"T45", NavigationAction::CustomerInformation},
        {"T47", NavigationAction::None},
        {"something else", NavigationAction::None},
    };
    for (const auto& [caption, action] : table) {
        EXPECT_EQ(rules.actionFor(QString::fromUtf8(caption), none), action) << caption;
    }
    // The menu label is compared after text 46 and before text 260.
    EXPECT_EQ(rules.actionFor(QStringLiteral("T260"), QStringLiteral("T260")),
              NavigationAction::ShowTokenItem);
    EXPECT_EQ(rules.actionFor(QStringLiteral("T46"), QStringLiteral("T46")),
              NavigationAction::CertificationDocument);
}

TEST(NavigationRules, LeavingHidesThePageOfTheFirstMatchingCaption) {
    const NavigationRules rules(fakeText);
    const QString none;
    const std::pair<const char*, std::optional<Page>> table[] = {
        {"T1", Page::Home},
        {"T2", Page::ChangePin},
        {"T4", Page::Update},
        {"T3", Page::Certificates},
        {"T5", Page::Home},
        {"T26", Page::ResetPin},
        {"T260", Page::TokenInformation},
        {"T40", Page::Home},
        {"T239", Page::Home},
        {"T244", Page::Home},
        {"T47", Page::Home},
        {"T300", Page::Home},
        {"T45", Page::Home},
        {"T46", Page::Home},
        {"other", std::nullopt},
    };
    for (const auto& [caption, page] : table) {
        EXPECT_EQ(rules.pageToHide(QString::fromUtf8(caption), none), page) << caption;
    }
    // The menu label is compared before text 260.
    EXPECT_EQ(rules.pageToHide(QStringLiteral("T260"), QStringLiteral("T260")), Page::Home);
    EXPECT_EQ(rules.pageToHide(QStringLiteral("Label"), QStringLiteral("Label")), Page::Home);
}

TEST(NavigationRules, RequestItemsAndTheirChecks) {
    using A = NavigationAction;
    for (A action : {A::Renewal, A::Registration, A::ChangeInformation}) {
        EXPECT_TRUE(NavigationRules::needsStateCheck(action));
        EXPECT_TRUE(NavigationRules::needsPinGate(action));
    }
    for (A action : {A::CertificationDocument, A::CustomerInformation}) {
        EXPECT_FALSE(NavigationRules::needsStateCheck(action));
        EXPECT_TRUE(NavigationRules::needsPinGate(action));
    }
    EXPECT_TRUE(NavigationRules::opensForm(A::RequestUnlock));
    EXPECT_FALSE(NavigationRules::needsStateCheck(A::RequestUnlock));
    EXPECT_FALSE(NavigationRules::needsPinGate(A::RequestUnlock));
    for (A action : {A::ShowHome, A::ShowTokenItem, A::ShowCertificates, A::None}) {
        EXPECT_FALSE(NavigationRules::opensForm(action));
    }
}

TEST(VersionText, ShowsTheShortFormWhenBuildAndRevisionAreZero) {
    EXPECT_EQ(VersionText::format(1, 0, 23, 1102), QStringLiteral("1.0.23.1102"));
    EXPECT_EQ(VersionText::format(2, 1, 0, 0), QStringLiteral("2.1"));
    EXPECT_EQ(VersionText::format(0, 0, 0, 5), QStringLiteral("0.0.0.5"));
    EXPECT_EQ(VersionText::format(0, 0, 0, 0), QString());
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
