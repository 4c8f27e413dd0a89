/*
 * Converts the table of readers to and from sealed text and keeps the rules for what a reader may
 * hold. Parsing removes the seal first, then reads a heading, one insertion counter and the
 * readers in number order. It accepts the same serial in two readers; clearing such repeats is a
 * separate step that the caller runs on the parsed table.
 */
#include "testbed/token-module/store/SlotTable.h"

#include "testbed/token-module/store/StoreFile.h"
#include "testbed/token-module/store/TextLines.h"

namespace simtoken {

namespace {

constexpr std::string_view kMagic = "norvane-sim-readers";
constexpr std::string_view kVersion = "1";

}  // namespace

// With no '/' and no leading '.', a serial used as a file name stays inside its folder. Refusing a
// leading '-' leaves "-" free to mark an empty reader in the text form.
bool isValidSerial(std::string_view serial) {
    if (serial.empty() || serial.size() > kSerialLength || serial.front() == '.' ||
        serial.front() == '-') {
        return false;
    }
    for (const char c : serial) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                             (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

int SlotTable::readerOf(std::string_view serial) const {
    for (std::size_t i = 0; i < readers.size(); ++i) {
        if (readers[i].serial == serial) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::vector<std::string> SlotTable::dropRepeatedTokens() {
    std::vector<std::string> dropped;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        const int first = readerOf(readers[i].serial);
        // The lookup returns the lowest reader with this serial, so the first holder keeps the
        // token: A, -, A becomes A, -, -. Empty readers all share the empty serial and would look
        // like repeats without the empty() test.
        if (!readers[i].empty() && first != static_cast<int>(i)) {
            dropped.push_back("token " + readers[i].serial + " is in reader " +
                              std::to_string(first) + " already; reader " + std::to_string(i) +
                              " counts as empty");
            readers[i] = ReaderSlot();
        }
    }
    return dropped;
}

std::string SlotTable::format() const {
    std::string text = std::string(kMagic) + " " + std::string(kVersion);
    text += "\nlast-insertion " + std::to_string(lastInsertion) + "\n";
    for (std::size_t i = 0; i < readers.size(); ++i) {
        text += "reader " + std::to_string(i) + " " +
                (readers[i].empty() ? std::string("-") : readers[i].serial) + " " +
                std::to_string(readers[i].insertion) + "\n";
    }
    return sealText(std::move(text));
}

bool SlotTable::parse(std::string_view text, SlotTable& table, std::string& error) {
    std::string_view body;
    if (!unsealText(text, body)) {
        error = "checksum mismatch";
        return false;
    }
    TextLines lines(body);
    std::vector<std::string_view> words;
    if (!lines.next(words) || words.size() != 2 || words[0] != kMagic || words[1] != kVersion) {
        error = "not a readers file";
        return false;
    }
    // Lines are collected in a local table, so the caller's table is unchanged when the text is
    // refused.
    SlotTable parsed;
    parsed.readers.clear();
    bool sawLast = false;
    while (lines.next(words)) {
        if (words.size() == 2 && words[0] == "last-insertion" && !sawLast) {
            const auto last = parseNumber(words[1]);
            if (!last) {
                error = "bad insertion counter";
                return false;
            }
            parsed.lastInsertion = *last;
            sawLast = true;
            continue;
        }
        const auto index =
            words.size() == 4 && words[0] == "reader" ? parseNumber(words[1]) : std::nullopt;
        const auto insertion = index ? parseNumber(words[3]) : std::nullopt;
        const bool emptyReader = words.size() == 4 && words[2] == "-";
        // The index must equal the number of readers read so far, which forces 0, 1, 2 without
        // gaps or repeats. A second last-insertion line is refused here too, as it lacks the four
        // words. Testing insertion first keeps *index from being read when it is empty.
        if (!insertion || *index != parsed.readers.size() || parsed.readers.size() == kMaxReaders ||
            (!emptyReader && !isValidSerial(words[2]))) {
            error = "bad reader line";
            return false;
        }
        ReaderSlot slot;
        if (!emptyReader) {
            slot.serial = std::string(words[2]);
        }
        slot.insertion = *insertion;
        parsed.readers.push_back(std::move(slot));
    }
    if (!sawLast || parsed.readers.empty()) {
        error = "incomplete readers file";
        return false;
    }
    table = std::move(parsed);
    return true;
}

}  // namespace simtoken
