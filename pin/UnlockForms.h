#pragma once

#include "pin/UnlockRequest.h"
#include "settings/TextSource.h"

class FormRegistry;

// The request-unlock form; send runs on the form's worker thread when the holder sends.
void registerUnlockForm(FormRegistry& registry, const TextSource& texts, SendUnlockRequest send);
