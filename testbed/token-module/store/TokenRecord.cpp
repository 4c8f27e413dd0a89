/*
 * Turns a token record into sealed text and back, and applies the rules for PIN counters, memory
 * and object ids. Parsing checks the seal, reads a fixed run of header lines and then the object
 * blocks, and replaces the caller's record only when the whole text was accepted. Formatting must
 * write the same lines in the same order, because the parser accepts no other layout. PIN checks
 * and object changes alter the record in memory only, so the caller has to format and store it
 * afterwards.
 */
#include "testbed/token-module/store/TokenRecord.h"

#include "testbed/token-module/store/PinHash.h"
#include "testbed/token-module/store/SlotTable.h"
#include "testbed/token-module/store/StoreFile.h"
#include "testbed/token-module/store/TextLines.h"

#include <algorithm>
#include <limits>

namespace simtoken {

namespace {

constexpr std::string_view kMagic = "norvane-sim-token";
// Compared as exact text, so a file with another version is refused before its other lines are
// looked at.
constexpr std::string_view kVersion = "1";
constexpr unsigned kMaxTries = 255;  // the PIN status record holds a counter in one byte

std::string versionText(const CK_VERSION& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor);
}

bool parseVersion(std::string_view text, CK_VERSION& v) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    // The split is at the first dot: "1.0" gives 1 and 0, while "1.2.3" fails because "2.3" is no
    // number. Both parts must fit a CK_BYTE.
    const auto major = parseNumber(text.substr(0, dot));
    const auto minor = parseNumber(text.substr(dot + 1));
    if (!major || !minor || *major > 255 || *minor > 255) {
        return false;
    }
    v.major = static_cast<CK_BYTE>(*major);
    v.minor = static_cast<CK_BYTE>(*minor);
    return true;
}

// A PIN that was never set has an empty hash, written as "-" to keep the line at four words. With
// the default counters that is "user-pin - 10 10".
std::string pinLine(std::string_view name, const PinState& pin) {
    return std::string(name) + " " + (pin.hash.empty() ? std::string("-") : pin.hash) + " " +
           std::to_string(pin.maxTries) + " " + std::to_string(pin.triesLeft) + "\n";
}

// Indexes words 1 to 3 without a check, so the caller must have made sure that the line has four
// words.
bool parsePin(const std::vector<std::string_view>& words, PinState& pin) {
    const auto maxTries = parseNumber(words[2]);
    const auto left = parseNumber(words[3]);
    // Zero tries left is accepted, since a locked PIN must stay locked after a reload; a maximum
    // of zero is not.
    if (!maxTries || !left || *maxTries == 0 || *maxTries > kMaxTries || *left > *maxTries) {
        return false;
    }
    if (words[1] != "-" && !isPinHash(words[1])) {
        return false;
    }
    pin.hash = words[1] == "-" ? std::string() : std::string(words[1]);
    pin.maxTries = static_cast<unsigned>(*maxTries);
    pin.triesLeft = static_cast<unsigned>(*left);
    return true;
}

// Reads the lines of one object up to its "end" line.
bool parseObject(TextLines& lines, ObjectRecord& object, std::string& error) {
    std::vector<std::string_view> words;
    while (lines.next(words)) {
        if (words.size() == 1 && words[0] == "end") {
            return true;
        }
        // A failed step makes the next one yield nothing, so the single test below catches a wrong
        // word count, a wrong keyword and bad hex alike.
        const auto type =
            words.size() == 3 && words[0] == "attribute" ? fromHex(words[1]) : std::nullopt;
        auto value = type ? fromHex(words[2]) : std::nullopt;
        if (!value || type->empty() || type->size() > sizeof(CK_ATTRIBUTE_TYPE)) {
            error = "bad attribute line in object " + std::to_string(object.id);
            return false;
        }
        // The bytes come most significant first, so 01 02 gives 0x102. The size test above keeps
        // the shifts from pushing bytes out of the type.
        CK_ATTRIBUTE_TYPE attributeType = 0;
        for (const unsigned char b : *type) {
            attributeType = attributeType << 8 | b;
        }
        // emplace does not overwrite an existing entry; its false result is what reveals a
        // repeated type.
        if (!object.attributes.emplace(attributeType, std::move(*value)).second) {
            error = "repeated attribute in object " + std::to_string(object.id);
            return false;
        }
    }
    error = "object " + std::to_string(object.id) + " has no end";
    return false;
}

// Writes the full width of the type, most significant byte first, which is the order parseObject
// reads.
std::string attributeTypeHex(CK_ATTRIBUTE_TYPE type) {
    unsigned char bytes[sizeof type];
    for (std::size_t i = 0; i < sizeof type; ++i) {
        bytes[i] = static_cast<unsigned char>(type >> (8 * (sizeof type - 1 - i)));
    }
    return toHex(bytes, sizeof bytes);
}

// The length of a UTF-8 sequence from its first byte; 0 for a byte that cannot start one.
std::size_t sequenceLength(unsigned char lead) {
    // The leading bits tell the length: 0xC3 is 110 followed by five value bits, so 2.
    // Continuation bytes, 0x80 to 0xBF, match none of the masks and give 0.
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    return (lead & 0xF8) == 0xF0 ? 4 : 0;
}

}  // namespace

// The limit counts bytes, not characters, and an empty label passes.
bool isValidLabel(std::string_view label) {
    if (label.size() > kLabelLength) {
        return false;
    }
    for (std::size_t i = 0; i < label.size();) {
        const auto lead = static_cast<unsigned char>(label[i]);
        const std::size_t length = sequenceLength(lead);
        if (length == 0 || i + length > label.size()) {
            return false;
        }
        // The mask drops the length bits of the first byte. For 0xC3 0xA9 it is 0x7F >> 2 = 0x1F,
        // which leaves 3; the loop then makes 3 << 6 | 0x29 = 0xE9.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(label[i + k]);
            if (next >> 6 != 0x2) {
                return false;
            }
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The table is indexed by sequence length. 0xC1 0x81 decodes to 0x41, below the 0x80 that
        // two bytes must reach, so it is refused.
        const bool wellFormed =
            code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        // The second range is DEL and the C1 controls, which arrive as two-byte sequences and so
        // can only be recognised after decoding.
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        if (!wellFormed || control) {
            return false;
        }
        i += length;
    }
    return true;
}

CK_RV PinState::check(std::string_view pin) {
    // This has to come first: triesLeft is unsigned, and taking one from zero would wrap round to
    // a huge count. It also means that the right PIN does not open a locked one; set() does.
    if (locked()) {
        return CKR_PIN_LOCKED;
    }
    if (!pinMatches(hash, pin)) {
        --triesLeft;
        return CKR_PIN_INCORRECT;
    }
    triesLeft = maxTries;
    return CKR_OK;
}

// The length is not checked here; TokenRecord::pinLengthFits holds that rule.
void PinState::set(std::string_view pin) {
    hash = hashPin(pin);
    triesLeft = maxTries;
}

std::uint64_t TokenRecord::usedMemory() const {
    std::uint64_t used = 0;
    for (const ObjectRecord& object : objects) {
        used += object.storageSize();
    }
    return used;
}

std::uint64_t TokenRecord::freeMemory() const {
    const std::uint64_t used = usedMemory();
    // Parsing does not compare the objects with the memory size, so more can be used than there
    // is; the unsigned subtraction would then wrap instead of giving 0.
    return used >= memorySize ? 0 : memorySize - used;
}

CK_RV TokenRecord::addObject(ObjectRecord& object) {
    if (object.storageSize() > freeMemory()) {
        return CKR_DEVICE_MEMORY;
    }
    // The id is set before the copy is stored, so the caller's object and the stored one agree.
    // The counter only goes up here, and removeObject leaves it alone, so the id of a removed
    // object is not given out again.
    object.id = nextObjectId++;
    objects.push_back(object);
    return CKR_OK;
}

bool TokenRecord::removeObject(std::uint64_t id) {
    const auto it = std::find_if(objects.begin(), objects.end(),
                                 [id](const ObjectRecord& o) { return o.id == id; });
    if (it == objects.end()) {
        return false;
    }
    // Erasing shifts the later objects, so pointers obtained from findObject must not be used
    // afterwards.
    objects.erase(it);
    return true;
}

// The pointer leads into the objects vector and lasts only until objects are added or removed.
const ObjectRecord* TokenRecord::findObject(std::uint64_t id) const {
    for (const ObjectRecord& object : objects) {
        if (object.id == id) {
            return &object;
        }
    }
    return nullptr;
}

std::string formatToken(const TokenRecord& token) {
    std::string text = std::string(kMagic) + " " + std::string(kVersion) + "\n";
    text += "serial " + token.serial + "\n";
    // Hex keeps a label with spaces in one word; "My token" as plain text would split in two.
    text += "label " + toHex(bytesOf(token.label)) + "\n";
    text += "creation " + std::to_string(token.creationId) + "\n";
    text += "hardware " + versionText(token.hardwareVersion) + "\n";
    text += "firmware " + versionText(token.firmwareVersion) + "\n";
    text += "pin-length " + std::to_string(token.minPinLength) + " " +
            std::to_string(token.maxPinLength) + "\n";
    text += "memory " + std::to_string(token.memorySize) + "\n";
    text += pinLine("user-pin", token.userPin);
    text += pinLine("so-pin", token.soPin);
    text += "next-object " + std::to_string(token.nextObjectId) + "\n";
    for (const ObjectRecord& object : token.objects) {
        text += "object " + std::to_string(object.id) + "\n";
        for (const auto& [type, value] : object.attributes) {
            text += "attribute " + attributeTypeHex(type) + " " + toHex(value) + "\n";
        }
        text += "end\n";
    }
    return sealText(std::move(text));
}

bool parseToken(std::string_view text, TokenRecord& token, std::string& error) {
    std::string_view body;
    if (!unsealText(text, body)) {
        error = "checksum mismatch";
        return false;
    }
    TextLines lines(body);
    std::vector<std::string_view> words;
    if (!lines.next(words) || words.size() != 2 || words[0] != kMagic || words[1] != kVersion) {
        error = "not a token file";
        return false;
    }
    TokenRecord parsed;
    // Each of these lines comes exactly once, in this order, before the objects.
    const auto bad = [&](std::string_view name) {
        error = "bad or missing " + std::string(name) + " line";
        return false;
    };
    // Uses up a line even when it does not match, so a line cannot be tried under a second name.
    const auto line = [&](std::string_view name, std::size_t size) {
        return lines.next(words) && words.size() == size && words[0] == name;
    };
    const auto number = [&](std::string_view name, std::uint64_t& value) {
        const auto parsedValue = line(name, 2) ? parseNumber(words[1]) : std::nullopt;
        value = parsedValue.value_or(0);
        // bad() sets the error and returns false, so it also serves as the failing result here and
        // in the two helpers below.
        return parsedValue ? true : bad(name);
    };
    const auto version = [&](std::string_view name, CK_VERSION& value) {
        return (line(name, 2) && parseVersion(words[1], value)) || bad(name);
    };
    const auto pin = [&](std::string_view name, PinState& value) {
        return (line(name, 4) && parsePin(words, value)) || bad(name);
    };

    if (!line("serial", 2) || !isValidSerial(words[1])) {
        return bad("serial");
    }
    parsed.serial = std::string(words[1]);
    const auto label = line("label", 2) ? fromHex(words[1]) : std::nullopt;
    if (!label || !isValidLabel(textOf(*label))) {
        return bad("label");
    }
    parsed.label = textOf(*label);
    if (!number("creation", parsed.creationId) || !version("hardware", parsed.hardwareVersion) ||
        !version("firmware", parsed.firmwareVersion)) {
        return false;
    }
    const auto low = line("pin-length", 3) ? parseNumber(words[1]) : std::nullopt;
    // Depends on low, so testing high alone covers both numbers and makes it valid to read *low
    // below.
    const auto high = low ? parseNumber(words[2]) : std::nullopt;
    if (!high || *low < 1 || *low > *high || *high > 255) {
        return bad("pin-length");
    }
    parsed.minPinLength = static_cast<unsigned>(*low);
    parsed.maxPinLength = static_cast<unsigned>(*high);
    // next-object must be known before the objects are read, because their ids are checked against
    // it.
    if (!number("memory", parsed.memorySize) || !pin("user-pin", parsed.userPin) ||
        !pin("so-pin", parsed.soPin) || !number("next-object", parsed.nextObjectId)) {
        return false;
    }
    while (lines.next(words)) {
        const auto id =
            words.size() == 2 && words[0] == "object" ? parseNumber(words[1]) : std::nullopt;
        // Ids must be unique and below next-object, so that addObject cannot give out one in use:
        // with next-object 4, only 1, 2 and 3 are possible.
        if (!id || *id == 0 || *id >= parsed.nextObjectId || parsed.findObject(*id) != nullptr) {
            error = "bad object line";
            return false;
        }
        ObjectRecord object;
        object.id = *id;
        if (!parseObject(lines, object, error)) {
            return false;
        }
        parsed.objects.push_back(std::move(object));
    }
    token = std::move(parsed);
    return true;
}

}  // namespace simtoken
