#pragma once

#include <QString>

// The proxy that service calls go through, taken from the user's environment.
struct ProxySetting {
    QString host;  // empty: connect directly
    int port = 0;  // 0 when the text gives none

    bool isSet() const { return !host.isEmpty(); }
    bool operator==(const ProxySetting&) const = default;
};

namespace Proxy {

// Reads a proxy text the way the service client always has: every "http://" and "https://" is
// removed, the rest is split at the first ":" into host and port (the digits after it; none, or
// a number above 65535, gives 0). A text without ":", or with nothing before it, means no
// proxy.
ProxySetting parse(const QString& text);

// The first non-empty of https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY, parsed; read anew on
// every call.
ProxySetting fromEnvironment();

}  // namespace Proxy
