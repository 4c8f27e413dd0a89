#pragma once

#include "platform/Secret.h"

#include <QByteArrayView>

// Private-key texts as they come in for import: the bytes of a key in whichever form the sender
// chose. Nothing of the text or the key is left behind unwiped.
namespace KeyText {

// PEM (any label), hexadecimal (digit pairs, white space between), Base64 (line breaks
// anywhere), or else the bytes as they are (DER), tried in that order: a hexadecimal text is
// also made of Base64 characters, so it is taken as hexadecimal first. Empty when the text holds
// nothing.
Secret decode(QByteArrayView text);

}  // namespace KeyText
