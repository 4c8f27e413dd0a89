#pragma once

#include "settings/TextId.h"

#include <QString>

#include <optional>

// The authentication code the holder typed for a registration the authority prepared: the code to
// fetch the request with, or the text that refuses it.
struct AuthenticationCodeCheck {
    QString code;                   // trimmed; empty when refused
    std::optional<TextId> refusal;  // AuthCodeEmpty, or AuthCodeInvalid: not 4 to 20 digits
};

AuthenticationCodeCheck checkAuthenticationCode(const QString& typed);
