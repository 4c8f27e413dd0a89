#pragma once

#include "token/TokenContext.h"

#include <QString>

// The serial number that names the token to the authority: the first 16 characters of
// serialNumber, white space trimmed at both ends.
inline QString tokenSerialText(const CK_TOKEN_INFO& info) {
    return QString::fromLatin1(reinterpret_cast<const char*>(info.serialNumber),
                               sizeof info.serialNumber)
        .trimmed();
}
