#pragma once

#include "settings/TextFormat.h"
#include "settings/TextId.h"

#include <QString>

#include <functional>

// Where logic and windows take the holder's texts from: the installed language file in the
// program, a fixed table in tests.
using TextSource = std::function<QString(TextId)>;

TextSource installedTexts();
