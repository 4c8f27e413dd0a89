#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace simtoken {

// Splits a store file into lines and each line into words separated by single spaces, the only
// shape the store's text files have.
class TextLines {
public:
    explicit TextLines(std::string_view text) : rest_(text) {}

    bool atEnd() const { return rest_.empty(); }
    // The words of the next line; false at the end of the text.
    bool next(std::vector<std::string_view>& words);

private:
    std::string_view rest_;
};

std::optional<std::uint64_t> parseNumber(std::string_view text);

}  // namespace simtoken
