// Serialisers of xsd__string and xsd__dateTime, the text and time types of the TokenWS records
// (declared "extern" in tokenws.h so soapcpp2 leaves them to us).
//
// Writing: the engine's own writer escapes a carriage return but sends line feeds and tabs raw, and
// an XML reader folds raw line breaks, so TAB, LF and CR go out as character references. What
// XML 1.0 forbids (the other C0 controls, U+FFFE, U+FFFF, bytes that are not UTF-8) is left out:
// a peer refuses the whole message for one such character, even written as a reference.
//
// Reading: where the engine's string reader would guess, this one refuses. The engine turns an
// unknown entity into U+007F, ends the value at "&#x0;", leaves the ";" of a seven-character
// reference behind, takes bytes that are not UTF-8 as Latin-1, and its date reader rolls month 13
// over into the next year. Here character data is read as XML defines it, and anything else fails
// the call instead of handing a wrong value on.
#include "soapH.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the UTF-8 sequence that starts with this byte; 0 when no sequence starts with it.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// The character of a whole sequence, or kInvalid for a bad continuation byte or an overlong form.
char32_t decode(const unsigned char* bytes, int length) {
    static constexpr char32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t c = bytes[0] & kLeadMask[length];
    for (int i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            return kInvalid;
        }
        c = (c << 6) | (bytes[i] & 0x3F);
    }
    return c < kSmallest[length] ? kInvalid : c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// --- Writing ---

const char* escapeOf(unsigned char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '\t':
            return "&#x9;";
        case '\n':
            return "&#xA;";
        case '\r':
            return "&#xD;";
        default:
            return nullptr;
    }
}

// How many bytes at `at` form one character XML allows; 0 when they do not.
size_t allowedCharacterAt(const std::string& text, size_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const int length = sequenceLength(bytes[0]);
    if (length == 0 || text.size() - at < size_t(length)) {
        return 0;
    }
    return isXmlChar(decode(bytes, length)) ? size_t(length) : 0;
}

int sendText(struct soap* soap, const std::string& text) {
    size_t runStart = 0;  // bytes from here on go out as they are
    size_t i = 0;
    while (i < text.size()) {
        const char* escape = escapeOf(static_cast<unsigned char>(text[i]));
        const size_t allowed = escape == nullptr ? allowedCharacterAt(text, i) : 0;
        if (allowed > 0) {
            i += allowed;
            continue;
        }
        if (soap_send_raw(soap, text.data() + runStart, i - runStart) ||
            (escape != nullptr && soap_send(soap, escape))) {
            return soap->error;
        }
        runStart = ++i;  // an escaped byte, or a forbidden one left out
    }
    return soap_send_raw(soap, text.data() + runStart, text.size() - runStart);
}

// --- Reading ---

int refuse(struct soap* soap, int error) {
    return soap->error = error;
}

// One character of character data that starts with `first`, appended as UTF-8.
int readCharacter(struct soap* soap, soap_wchar first, std::string& out) {
    if (first < 0 || first > 0xFF) {
        return refuse(soap, first == EOF ? SOAP_EOF : SOAP_SYNTAX_ERROR);
    }
    if ((soap->mode & SOAP_ENC_LATIN) != 0) {  // the answer declared ISO-8859-1
        if (!isXmlChar(char32_t(first))) {
            return refuse(soap, SOAP_UTF_ERROR);
        }
        appendUtf8(out, char32_t(first));
        return SOAP_OK;
    }
    unsigned char bytes[4] = {static_cast<unsigned char>(first)};
    const int length = sequenceLength(bytes[0]);
    if (length == 0) {
        return refuse(soap, SOAP_UTF_ERROR);
    }
    for (int i = 1; i < length; ++i) {
        const soap_wchar next = soap_getchar(soap);
        if (next < 0 || next > 0xFF) {
            return refuse(soap, SOAP_UTF_ERROR);
        }
        bytes[i] = static_cast<unsigned char>(next);
    }
    if (!isXmlChar(decode(bytes, length))) {
        return refuse(soap, SOAP_UTF_ERROR);
    }
    out.append(reinterpret_cast<const char*>(bytes), size_t(length));
    return SOAP_OK;
}

// The value of a character or entity reference without its "&" and ";"; kInvalid for anything
// but the five predefined entities and references to characters XML allows.
char32_t referencedCharacter(std::string_view name) {
    if (name == "lt") {
        return '<';
    }
    if (name == "gt") {
        return '>';
    }
    if (name == "amp") {
        return '&';
    }
    if (name == "quot") {
        return '"';
    }
    if (name == "apos") {
        return '\'';
    }
    if (name.size() < 2 || name[0] != '#') {
        return kInvalid;
    }
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 7) {
        return kInvalid;
    }
    char32_t value = 0;
    for (const char d : digits) {
        int digit = -1;
        if (d >= '0' && d <= '9') {
            digit = d - '0';
        } else if (hex && d >= 'a' && d <= 'f') {
            digit = d - 'a' + 10;
        } else if (hex && d >= 'A' && d <= 'F') {
            digit = d - 'A' + 10;
        }
        if (digit < 0) {
            return kInvalid;
        }
        value = value * (hex ? 16 : 10) + char32_t(digit);
    }
    return isXmlChar(value) ? value : kInvalid;
}

// A reference, its "&" already read.
int readReference(struct soap* soap, std::string& out) {
    char name[12];
    size_t length = 0;
    for (;;) {
        const soap_wchar c = soap_getchar(soap);
        if (c == ';') {
            break;
        }
        if (c < 0 || c > 0x7F || length == sizeof name) {
            return refuse(soap, SOAP_SYNTAX_ERROR);
        }
        name[length++] = char(c);
    }
    const char32_t value = referencedCharacter(std::string_view(name, length));
    if (value == kInvalid) {
        return refuse(soap, SOAP_SYNTAX_ERROR);
    }
    appendUtf8(out, value);
    return SOAP_OK;
}

// Whether the next bytes are exactly `expected`.
bool readLiteral(struct soap* soap, std::string_view expected) {
    for (const char c : expected) {
        if (soap_getchar(soap) != soap_wchar(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Skips up to and including `end`, which cannot start with a repetition of its own start.
int skipPast(struct soap* soap, std::string_view end) {
    size_t matched = 0;
    while (matched < end.size()) {
        const soap_wchar c = soap_getchar(soap);
        if (c == EOF) {
            return refuse(soap, SOAP_EOF);
        }
        if (c == soap_wchar(end[matched])) {
            ++matched;
        } else {
            matched = c == soap_wchar(end[0]) ? 1 : 0;
        }
    }
    return SOAP_OK;
}

// A CDATA section's text, "<![CDATA[" already read: every character is taken as it stands.
int readCdata(struct soap* soap, std::string& out) {
    size_t brackets = 0;  // "]" seen and not yet known to be text
    for (;;) {
        const soap_wchar c = soap_getchar(soap);
        if (c == ']') {
            ++brackets;
            continue;
        }
        if (c == '>' && brackets >= 2) {
            out.append(brackets - 2, ']');
            return SOAP_OK;
        }
        out.append(brackets, ']');
        brackets = 0;
        if (readCharacter(soap, c, out)) {
            return soap->error;
        }
    }
}

// What follows a "<" inside character data: a comment or processing instruction, which is
// skipped, a CDATA section, or the end tag, which is handed back to the engine (atEndTag). An
// element inside a text value is refused.
int readMarkup(struct soap* soap, std::string& out, bool& atEndTag) {
    const soap_wchar c = soap_getchar(soap);
    if (c == '/') {
        // The engine reads "</" as one token: put the "/" back into the buffer it came from and the
        // "<" before it.
        soap_revget1(soap);
        soap_unget(soap, '<');
        atEndTag = true;
        return SOAP_OK;
    }
    if (c == '?') {
        return skipPast(soap, "?>");
    }
    if (c == '!') {
        const soap_wchar kind = soap_getchar(soap);
        if (kind == '-' && soap_getchar(soap) == '-') {
            return skipPast(soap, "-->");
        }
        if (kind == '[' && readLiteral(soap, "CDATA[")) {
            return readCdata(soap, out);
        }
    }
    return refuse(soap, c == EOF ? SOAP_EOF : SOAP_SYNTAX_ERROR);
}

// The character data of the element just opened, up to its end tag, which is left for the engine.
int readCharacterData(struct soap* soap, std::string& out) {
    bool atEndTag = false;
    while (!atEndTag) {
        const soap_wchar c = soap_getchar(soap);
        int result = SOAP_OK;
        if (c == '<') {
            result = readMarkup(soap, out, atEndTag);
        } else if (c == '&') {
            result = readReference(soap, out);
        } else {
            result = readCharacter(soap, c, out);
        }
        if (result != SOAP_OK) {
            return result;
        }
    }
    return SOAP_OK;
}

// --- Date-times ---

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The number written by `count` digits at `at`, or -1.
int digitsAt(std::string_view text, size_t at, size_t count) {
    if (text.size() < at + count) {
        return -1;
    }
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
long long daysSinceEpoch(int year, int month, int day) {
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return (long long)era * 146097 + dayOfEra - 719468;
}

// An xsd:dateTime as "YYYY-MM-DDThh:mm:ss", optional fraction (dropped: the records hold whole
// seconds) and optional zone ("Z" or "+hh:mm"; none means UTC). Every field must be in its range.
bool parseDateTime(std::string_view text, time_t& out) {
    text = trimmed(text);
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || text[4] != '-' || text[7] != '-' ||
        text[10] != 'T' || text[13] != ':' || text[16] != ':' || day > daysInMonth(year, month)) {
        return false;
    }
    size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        const size_t digits = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        if (at == digits) {
            return false;
        }
    }
    long long offsetSeconds = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int zoneHours = digitsAt(text, at + 1, 2);
        const int zoneMinutes = digitsAt(text, at + 4, 2);
        if (zoneHours < 0 || zoneHours > 14 || zoneMinutes < 0 || zoneMinutes > 59 ||
            text[at + 3] != ':') {
            return false;
        }
        offsetSeconds = (zoneHours * 60LL + zoneMinutes) * 60 * (text[at] == '-' ? -1 : 1);
        at += 6;
    }
    if (at != text.size()) {
        return false;
    }
    out = time_t(daysSinceEpoch(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second -
                 offsetSeconds);
    return true;
}

}  // namespace

int soap_out_xsd__string(struct soap* soap, const char* tag, int id, const std::string* s,
                         const char* type) {
    if (soap_element_begin_out(soap, tag, id, type) || sendText(soap, *s) ||
        soap_element_end_out(soap, tag)) {
        return soap->error;
    }
    return SOAP_OK;
}

std::string* soap_in_xsd__string(struct soap* soap, const char* tag, std::string* s,
                                 const char* type) {
    if (soap_element_begin_in(soap, tag, 1, nullptr)) {
        return nullptr;
    }
    if (s == nullptr) {
        s = soap_new_xsd__string(soap);
        if (s == nullptr) {
            soap->error = SOAP_EOM;
            return nullptr;
        }
    }
    s->clear();
    if (soap->body && (readCharacterData(soap, *s) || soap_element_end_in(soap, tag))) {
        return nullptr;
    }
    return s;
}

const char* soap_xsd__string2s(struct soap* soap, std::string s) {
    return soap_strdup(soap, s.c_str());
}

int soap_s2xsd__string(struct soap*, const char* s, std::string* a) {
    if (s != nullptr) {
        a->assign(s);
    }
    return SOAP_OK;
}

void soap_default_xsd__dateTime(struct soap*, time_t* a) {
    *a = 0;
}

int soap_out_xsd__dateTime(struct soap* soap, const char* tag, int id, const time_t* a,
                           const char* type) {
    return soap_outdateTime(soap, tag, id, a, type, SOAP_TYPE_xsd__dateTime);
}

time_t* soap_in_xsd__dateTime(struct soap* soap, const char* tag, time_t* a, const char* type) {
    if (soap_element_begin_in(soap, tag, 0, nullptr)) {
        return nullptr;
    }
    if (a == nullptr) {
        a = static_cast<time_t*>(soap_malloc(soap, sizeof(time_t)));
        if (a == nullptr) {
            soap->error = SOAP_EOM;
            return nullptr;
        }
    }
    std::string text;
    if (!soap->body || readCharacterData(soap, text) || !parseDateTime(text, *a)) {
        if (soap->error == SOAP_OK) {
            soap->error = SOAP_TYPE;
        }
        return nullptr;
    }
    return soap_element_end_in(soap, tag) ? nullptr : a;
}
