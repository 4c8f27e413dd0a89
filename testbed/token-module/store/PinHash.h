#pragma once

#include <string>
#include <string_view>

namespace simtoken {

// PINs are kept only as salted PBKDF2-HMAC-SHA256 hashes, written as one word:
// "pbkdf2-sha256:<iterations>:<salt hex>:<hash hex>".
std::string hashPin(std::string_view pin);
bool pinMatches(std::string_view storedHash, std::string_view pin);
bool isPinHash(std::string_view text);

}  // namespace simtoken
