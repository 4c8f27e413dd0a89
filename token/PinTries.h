#pragma once

#include "settings/TextSource.h"

#include <p11-kit/pkcs11.h>

#include <QString>

class TokenContext;

// What is known about the user PIN's tries before the holder types it. The vendor's PIN status
// gives the exact count; a module without the vendor extension only has the standard token
// flags, which say no more than "some tries were spent", "one try left" or "locked".
struct PinTries {
    enum class Known { Nothing, Count, Few, One, Locked };

    Known known = Known::Nothing;
    int count = 0;  // tries left, when known is Count

    static PinTries fromCount(int left);
    static PinTries fromTokenFlags(CK_FLAGS flags);

    // The next wrong PIN locks the token.
    bool finalTry() const;
    bool locked() const;

    bool operator==(const PinTries&) const = default;
};

// The vendor count when the module has the extension, else the token flags; Nothing when the
// token cannot be read. Binds the context when it is not bound yet.
PinTries readUserPinTries(TokenContext& context);

// The line shown beside a PIN field ("Tries left: 3", "One try left", ...); empty when nothing is
// known.
QString pinTriesText(const PinTries& tries, const TextSource& texts);
