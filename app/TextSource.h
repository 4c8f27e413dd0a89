#pragma once

#include "settings/TextId.h"

#include <QString>

#include <functional>
#include <initializer_list>

// Where the main window and its logic take the holder's texts from: the installed language file
// in the program, a fixed table in tests.
using TextSource = std::function<QString(TextId)>;

TextSource installedTexts();

// Fills the text's numeric format fields (%d, %i, %u), in order, with the numbers.
QString fillNumbers(const QString& text, std::initializer_list<long long> numbers);
