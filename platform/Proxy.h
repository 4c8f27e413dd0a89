#pragma once

#include <QString>

// The proxy that service calls go through, taken from the user's environment.
struct ProxySetting {
    QString host;  // empty: connect directly
    int port = 0;  // 0 when the text gives none
    // Basic credentials for the proxy; both empty when the text names none.
    QString user;
    QString password;

    bool isSet() const { return !host.isEmpty(); }
    bool operator==(const ProxySetting&) const = default;
};

namespace Proxy {

// Reads a proxy text: an optional "http://" or "https://", optional "user:password@" (%-escapes
// decoded), then host and port split at the first ":" (the digits after it; none, or a number
// above 65535, gives 0); anything from the first "/" on is ignored. A text without ":" after the
// host, or with nothing before it, means no proxy, and so does any other scheme ("socks5://"):
// the service client speaks HTTP to its proxy and nothing else.
ProxySetting parse(const QString& text);

// The first non-empty of https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY, parsed; read anew on
// every call. A proxy of another kind is ignored with one line on standard error.
ProxySetting fromEnvironment();

}  // namespace Proxy
