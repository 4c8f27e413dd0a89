#pragma once

// Qt's own texts that the holder sees, the standard buttons of message boxes and button boxes,
// the words of the certificate viewer (which stands in for the platform's), and the few words of
// the expiry reminder and the authority's history that the language files do not hold, in the
// language of the installation, like every other text. Qt comes with no Vietnamese
// translation of them, so their Vietnamese words are kept here.
namespace PlatformTexts {

// From now on, standard buttons read in the installation's language (LanguageTexts::isVietnamese);
// the English installation keeps Qt's own words. Needs the application object.
void install();

}  // namespace PlatformTexts
