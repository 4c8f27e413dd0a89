/*
 * Answers lookups of numbered texts from one store shared by the whole process. A number becomes a
 * key in keyFor, and textForKey passes the key to the store, which calls installedSource whenever
 * it has to load the file.
 */
#include "settings/LanguageTexts.h"

#include "settings/DeploymentSettings.h"
#include "settings/LanguageTextStore.h"
#include "settings/ProductSettings.h"

#include <algorithm>
#include <array>

namespace LanguageTexts {

namespace {

// The entries of these numbers are written "N= value" in the language files.
constexpr std::array kKeysWithSpace = {1, 3, 4, 5, 282, 306, 307, 312, 313, 322, 323, 324, 325};

// The path and language are read anew at each load attempt, but the deployment settings, and so
// the key, are read once per process.
LanguageTextStore::Source installedSource() {
    const QString installDir = ProductSettings::readInstallPath();
    const QString file = languageFile();
    return {installDir.isEmpty() ? file : installDir + QLatin1Char('/') + file,
            DeploymentSettings::installed().tripleDesKey};
}

// Built on first use; the language guarantees a single construction even when threads arrive
// together.
LanguageTextStore& store() {
    static LanguageTextStore instance(installedSource);
    return instance;
}

}  // namespace

// A language setting that cannot be read comes back empty and so selects Vietnamese.
QString languageFile() {
    return ProductSettings::readProductValue(QStringLiteral("InstallLanguageId")) ==
                   QLatin1String("1033")
               ? QStringLiteral("lang/dizev_EN.lng")
               : QStringLiteral("lang/dizev_VN.lng");
}

bool isVietnamese() {
    return languageFile() == QLatin1String("lang/dizev_VN.lng");
}

// Number 3 gives "3= " and number 2 gives "2=". Without the space in the key, the value of text 3
// would begin with a blank.
QString keyFor(TextId id) {
    const int number = int(id);
    const bool withSpace =
        std::find(kKeysWithSpace.begin(), kKeysWithSpace.end(), number) != kKeysWithSpace.end();
    return QString::number(number) + (withSpace ? QStringLiteral("= ") : QStringLiteral("="));
}

QString text(TextId id) {
    return textForKey(keyFor(id));
}

QString textForKey(const QString& key) {
    return store().text(key);
}

}  // namespace LanguageTexts
