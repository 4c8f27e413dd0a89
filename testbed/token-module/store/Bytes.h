#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simtoken {

using Bytes = std::vector<unsigned char>;

std::string toHex(const unsigned char* data, std::size_t size);
inline std::string toHex(const Bytes& bytes) {
    return toHex(bytes.data(), bytes.size());
}
// Lower- or upper-case digits, no separators; nothing on an odd length or a stray character.
std::optional<Bytes> fromHex(std::string_view text);

inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
inline std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace simtoken
