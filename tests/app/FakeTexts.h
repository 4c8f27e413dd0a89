#pragma once

#include "settings/TextId.h"

#include <QString>

// Texts that name their own number ("T239"), so a test sees which text the holder was shown
// without the language files. Texts 51 and 950 carry their format fields.
inline QString fakeText(TextId id) {
    if (id == TextId::PinLengthRange) {
        return QStringLiteral("T51 %d..%d");
    }
    if (id == TextId::PinTriesLeft) {
        return QStringLiteral("T950 %d");
    }
    return QStringLiteral("T%1").arg(int(id));
}
