#pragma once

#include "settings/TextSource.h"
#include "ui/Dialogs.h"

class TokenContext;

// Tells the holder that the SO PIN the authority sent was refused: locked (text 53) when the
// token has no SO tries left, otherwise text 67 with the tries left. Nothing when the PIN status
// cannot be read.
void tellSoPinRefused(TokenContext& token, Dialogs& dialogs, const TextSource& texts);
