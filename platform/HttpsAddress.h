#pragma once

#include <QStringView>

// Addresses that carry PINs, codes and configuration: nothing but a plain https URL is accepted, so
// that a configured value can neither leave TLS nor smuggle anything onto the wire (a CR and a
// header after the address, a user name, a query).
namespace HttpsAddress {

// Whether text is "https://" (any case), a host (DNS name or IPv4 address, or an IPv6 address in
// brackets), an optional port 1-65535 after ":", and an optional path that starts with "/" and
// holds only URL path characters and %-escapes. Spaces, control characters, non-ASCII characters,
// user information, queries and fragments make it invalid.
bool isValid(QStringView text);

}  // namespace HttpsAddress
