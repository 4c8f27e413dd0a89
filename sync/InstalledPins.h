#pragma once

#include "platform/Secret.h"

#include <QString>

#include <optional>

namespace InstalledPins {

// Opens a PIN the authority sealed, with the PIN transport key of the installed deployment.
std::optional<Secret> unwrap(const QString& sealed, int innerLimit);

}  // namespace InstalledPins
