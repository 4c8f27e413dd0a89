#pragma once

#include "settings/TextSource.h"
#include "ui/Dialogs.h"

// Tells the holder that the token refused the user PIN: locked when no try is left (text 53,
// for information), else wrong with the number of tries left (text 54).
void tellUserPinRefused(Dialogs& dialogs, const TextSource& texts, int userTriesLeft);
