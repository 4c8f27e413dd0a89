#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace simtoken {

// A token's serial number fills the 16 characters of CK_TOKEN_INFO.serialNumber and names its
// store file, so it is 1-16 characters from letters, digits, '-', '_' and '.', not starting with
// '.' or '-'.
constexpr std::size_t kSerialLength = 16;
bool isValidSerial(std::string_view serial);

// One reader of the store: the token inserted into it (empty serial: none), and the insertion
// number that tells a re-insertion of the same token from the token that never left.
struct ReaderSlot {
    std::string serial;
    std::uint64_t insertion = 0;

    bool empty() const { return serial.empty(); }
    bool operator==(const ReaderSlot&) const = default;
};

// The readers of a store and what is inserted into them. Reader N is slot N of the module.
struct SlotTable {
    static constexpr std::size_t kDefaultReaders = 2;
    static constexpr std::size_t kMaxReaders = 8;

    std::vector<ReaderSlot> readers = std::vector<ReaderSlot>(kDefaultReaders);
    std::uint64_t lastInsertion = 0;

    // The reader that holds the token, or -1.
    int readerOf(std::string_view serial) const;
    // Empties every reader whose token is in an earlier reader too, so no two slots show one
    // token; says what it emptied, one line each.
    std::vector<std::string> dropRepeatedTokens();

    std::string format() const;
    // False with a reason when the text is not a readers file.
    static bool parse(std::string_view text, SlotTable& table, std::string& error);
};

}  // namespace simtoken
