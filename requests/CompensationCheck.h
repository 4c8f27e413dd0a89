#pragma once

#include "requests/RequestState.h"
#include "settings/TextSource.h"
#include "ui/Dialogs.h"

// What the compensation prompt checks when the holder presses OK, in this order: the token
// answers (text 50); the PIN typed into the prompt logs the holder in (texts 53 and 54); the
// certificate the authority wants replaced (input.oldSerialNumber) is still on the token (text
// 202). True with input describing that certificate for the pipeline; false once the holder
// was told why, with nothing sent. The PIN is wiped either way.
bool checkCompensation(RequestInput& input, Dialogs& dialogs, const TextSource& texts);
