/*
 * Opens a sealed PIN and hands its bytes over as a Secret, passing on a failure as nothing.
 */
#include "sync/InstalledPins.h"

#include "crypto/Sealing.h"

namespace InstalledPins {

std::optional<Secret> unwrap(const QString& sealed, int innerLimit) {
    std::optional<QByteArray> pin = Sealing::unwrapPin(sealed, innerLimit);
    if (!pin) {
        return std::nullopt;
    }
    return Secret::take(*pin);
}

}  // namespace InstalledPins
