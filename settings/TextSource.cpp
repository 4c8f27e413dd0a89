/*
 * Wraps the installed language lookup in a callable that asks for a text at each call.
 */
#include "settings/TextSource.h"

#include "settings/LanguageTexts.h"

TextSource installedTexts() {
    return [](TextId id) { return LanguageTexts::text(id); };
}
