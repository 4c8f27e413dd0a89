#pragma once

#include "settings/TextSource.h"

class FormRegistry;

// The forms of the PIN pages: the PIN prompt.
void registerPinForms(FormRegistry& registry, const TextSource& texts);
