// The process-wide LanguageTexts on a complete installation. The store is loaded once per
// process, so everything runs in one test of its own program.
#include "settings/LanguageTexts.h"

#include "SettingsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using SettingsTestSupport::TemporaryHome;
using SettingsTestSupport::writeFile;

// Builds an installation in a temporary directory, loads the English texts, then switches the
// language. The language choice follows the settings file at each call, while the texts stay those
// of the first load.
TEST(LanguageTexts, FirstSuccessfulLoadHoldsWhileTheLanguageIsReadAnew) {
    TemporaryHome home;
    QTemporaryDir install;
    const QString binary = qEnvironmentVariable("TM_BINARY_DIR");
    QDir().mkpath(install.filePath(QStringLiteral("lang")));
    for (const char* name : {"dizev_EN.lng", "dizev_VN.lng"}) {
        ASSERT_TRUE(QFile::copy(binary + QStringLiteral("/lang/") + QLatin1String(name),
                                install.filePath(QStringLiteral("lang/")) + QLatin1String(name)));
    }
    // Placeholder files whose content is just their own name; they exist so that the paths in
    // deployment.ini lead to something.
    for (const char* name : {"pki/service.pem", "pki/client.p12", "pki/publisher.pem"}) {
        ASSERT_TRUE(writeFile(install.filePath(QLatin1String(name)), name));
    }
    QFile keys(qEnvironmentVariable("TM_LANG_KEY_FILE"));
    ASSERT_TRUE(keys.open(QIODevice::ReadOnly));
    // The key file's lines are spliced into the middle, so the certificate entries after them
    // belong to whichever section is open at its end.
    ASSERT_TRUE(writeFile(install.filePath(QStringLiteral("deployment.ini")),
                          "[service]\nhost=127.0.0.1:1\nnamespace=http://tokenws.norvane.test/\n"
                          "[download]\nhost=127.0.0.1:2\n" +
                              keys.readAll() +
                              "serviceCertificate=pki/service.pem\n"
                              "clientKeyContainer=pki/client.p12\n"
                              "updaterPublisherCertificate=pki/publisher.pem\n"));
    const QString product = install.filePath(QStringLiteral("product.ini"));
    // Rewrites the whole product.ini. A failed ASSERT inside the lambda leaves only the lambda,
    // and the test goes on.
    auto chooseLanguage = [&](const char* id) {
        ASSERT_TRUE(writeFile(product, "[General]\nPath=" + install.path().toUtf8() +
                                           "\nInstallLanguageId=" + id + "\n"));
    };
    ::setenv("NORVANE_TM_SETTINGS", product.toLocal8Bit().constData(), 1);

    // The language must be chosen before the first text lookup, because that lookup fixes the
    // texts for the process.
    chooseLanguage("1033");
    EXPECT_FALSE(LanguageTexts::isVietnamese());
    EXPECT_EQ(LanguageTexts::text(TextId::Caption), QStringLiteral("Norvane Token Manager"));
    const QString english = LanguageTexts::text(TextId::CertificatesItem);
    EXPECT_FALSE(english.isEmpty());
    EXPECT_FALSE(english.startsWith(QLatin1Char(' '))) << "the space belongs to the key";
    const QString kind = LanguageTexts::textForKey(QStringLiteral("280= "));
    EXPECT_FALSE(kind.isEmpty());
    // The key "280= " swallows the space after the equals sign, while PersonalKind keeps it in the
    // text, so the two differ by exactly that leading space.
    EXPECT_EQ(LanguageTexts::text(TextId::PersonalKind), QLatin1Char(' ') + kind);

    chooseLanguage("1066");
    EXPECT_TRUE(LanguageTexts::isVietnamese());
    EXPECT_EQ(LanguageTexts::languageFile(), QStringLiteral("lang/dizev_VN.lng"));
    // Equal to the English text although languageFile() already names the Vietnamese file.
    EXPECT_EQ(LanguageTexts::text(TextId::CertificatesItem), english)
        << "the texts of the first load stay until the program ends";
    ::unsetenv("NORVANE_TM_SETTINGS");
}

}  // namespace
