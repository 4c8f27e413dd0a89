/*
 * Cuts text into lines and words without copying, so the text must outlive the words, and parses
 * numbers strictly.
 */
#include "testbed/token-module/store/TextLines.h"

#include <charconv>

namespace simtoken {

bool TextLines::next(std::vector<std::string_view>& words) {
    words.clear();
    if (rest_.empty()) {
        return false;
    }
    const std::size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    while (true) {
        const std::size_t space = line.find(' ');
        // "a  b" gives three words, the middle one empty, so a caller's word count exposes stray
        // spaces.
        words.push_back(line.substr(0, space));
        if (space == std::string_view::npos) {
            break;
        }
        line.remove_prefix(space + 1);
    }
    return true;
}

// "12" gives 12; "", "-1", "12x" and numbers beyond 64 bits give nothing.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace simtoken
