#pragma once

#include "settings/LanguageTextStore.h"
#include "settings/LanguageTexts.h"
#include "settings/TextSource.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The texts of a language file as the build packed it (<build>/lang/<file>), for checks that
// depend on the real wording, such as whether a caption fits its place.
inline TextSource installedLanguage(const char* file) {
    const QSettings keys(qEnvironmentVariable("TM_LANG_KEY_FILE"), QSettings::IniFormat);
    const LanguageTextStore::Source source{
        qEnvironmentVariable("TM_BINARY_DIR") + QStringLiteral("/lang/") + QLatin1String(file),
        keys.value(QStringLiteral("keys/tripleDesKey")).toString().toLatin1()};
    auto store = std::make_shared<LanguageTextStore>([source] { return source; });
    return [store](TextId id) { return store->text(LanguageTexts::keyFor(id)); };
}

inline const char* const kInstalledLanguages[] = {"dizev_EN.lng", "dizev_VN.lng"};

// "EN" or "VN", for the names of parameterised tests.
inline std::string installedLanguageName(const ::testing::TestParamInfo<const char*>& info) {
    return std::string(info.param).substr(6, 2);
}
