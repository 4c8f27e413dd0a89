#pragma once

#include <QString>

#include <initializer_list>

// Language texts are data from a file, so they are never used as printf formats: their fields
// are filled here, one by one.

// Fills the numeric fields (%d, %i, %u) in order; "%%" is a percent sign. Fields without a
// number stay as they are; numbers without a field are dropped.
QString fillNumbers(const QString& text, std::initializer_list<long long> numbers);
// The same for the text fields (%s).
QString fillTexts(const QString& text, std::initializer_list<QString> values);
