#pragma once

#include "token/VendorExtension.h"

#include <QString>

#include <optional>

class TokenContext;

// The eight values of the token information page, as the holder reads them.
struct TokenInfoValues {
    QString label;
    QString serialNumber;
    QString totalMemory;
    QString freeMemory;
    QString maxPinLength;
    QString minPinLength;
    QString hardwareVersion;
    QString firmwareVersion;
};

// The token's label: trailing blanks removed except the first byte, decoded as UTF-8, and empty
// when the text would not fit a 32-character field with its terminator (more than 31 characters).
QString tokenLabelText(const CK_UTF8CHAR (&label)[32]);

TokenInfoValues tokenInfoValues(const CK_TOKEN_INFO& info);

// Opens a session on the context and reads the first token; nothing when either fails. Does not
// log in.
std::optional<TokenInfoValues> readTokenInfoValues(TokenContext& context);
