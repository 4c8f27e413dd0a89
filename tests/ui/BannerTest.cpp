// The banner: the program's artwork with the slogan of the installed language.
#include "settings/TextId.h"
#include "tests/pages/QtApplication.h"
#include "tests/ui/InstalledLanguage.h"
#include "ui/CBitmapPicture.h"
#include "ui/Style.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

const QSize kBannerSize = Style::dialogUnits(0, 0, 455, 52).size();
// From here to the right edge the banner holds the artwork's circuit lines, never text.
constexpr int kArtworkLeft = 430;

QImage drawn(CBitmapPicture& banner) {
    return banner.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class Banner : public WithQtApplication, public ::testing::TestWithParam<const char*> {};

// The slogan is the language file's, drawn under the name and clear of the artwork.
TEST_P(Banner, ShowsTheSloganOfTheLanguageFile) {
    const QString slogan = installedLanguage(GetParam())(TextId::BannerSlogan);
    ASSERT_FALSE(slogan.isEmpty());
    CBitmapPicture banner;
    banner.resize(kBannerSize);
    banner.setPicture(QStringLiteral("bitmap-2018"));
    const QImage bare = drawn(banner);
    banner.setCaption(slogan);
    const QImage withSlogan = drawn(banner);

    EXPECT_TRUE(bare != withSlogan) << "the slogan is not drawn";
    const QRect artwork(kArtworkLeft, 0, kBannerSize.width() - kArtworkLeft, kBannerSize.height());
    EXPECT_TRUE(bare.copy(artwork) == withSlogan.copy(artwork))
        << "the slogan runs into the artwork";
}

INSTANTIATE_TEST_SUITE_P(Languages, Banner, ::testing::ValuesIn(kInstalledLanguages),
                         installedLanguageName);

// A caption is character data of the picture whatever it holds: markup or control characters in
// it do not break the picture.
TEST(BannerCaption, MarkupIsDrawnAsText) {
    qtApplication();
    const QImage picture =
        Style::picture(QStringLiteral("bitmap-2018"), kBannerSize,
                       QStringLiteral("R&D <tspan fill=\"black\">x</tspan> \"quoted\"\x01\n"))
            .toImage();
    const QImage plain =
        Style::picture(QStringLiteral("bitmap-2018"), kBannerSize, QString()).toImage();
    EXPECT_EQ(picture.pixelColor(2, 2), plain.pixelColor(2, 2)) << "the picture did not draw";
    EXPECT_TRUE(picture != plain);
}

}  // namespace
