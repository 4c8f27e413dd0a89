#pragma once

#include "settings/TextId.h"

#include <QString>

// The texts the holder sees, from the installed English or Vietnamese language file. The file is
// loaded once per process, on the first lookup that finds it readable; lookups never fail, a
// missing text is empty.
namespace LanguageTexts {

// "lang/dizev_EN.lng" when the installation language is "1033", else "lang/dizev_VN.lng".
QString languageFile();
bool isVietnamese();
// The text of a number; the key form ("N=" or "N= ") is known here only.
QString text(TextId id);
// The value after an explicit key such as "280= " or "280=".
QString textForKey(const QString& key);
// The key under which the language files hold a text: the number and "=", for a few numbers
// followed by one space.
QString keyFor(TextId id);

}  // namespace LanguageTexts
