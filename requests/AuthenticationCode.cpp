#include "requests/AuthenticationCode.h"

#include <algorithm>

AuthenticationCodeCheck checkAuthenticationCode(const QString& typed) {
    const QString code = typed.trimmed();
    if (code.isEmpty()) {
        return {{}, TextId::AuthCodeEmpty};
    }
    // ASCII digits only: other scripts' digits are digits to Qt, but not to the service.
    const bool digits =
        std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!digits || code.size() < 4 || code.size() > 20) {
        return {{}, TextId::AuthCodeInvalid};
    }
    return {code, std::nullopt};
}
