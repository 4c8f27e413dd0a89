#pragma once

#include <QByteArray>

namespace LenientBase64 {

// Base64 as this system has always read its files and certificate texts: decoding stops at the
// first "=" or at the first character outside the standard alphabet, and a final group of 2 or 3
// characters gives 1 or 2 bytes. What came before the stop is kept; nothing is an error.
QByteArray decode(const QByteArray& text);

}  // namespace LenientBase64
