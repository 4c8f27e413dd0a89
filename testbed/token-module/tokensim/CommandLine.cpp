/*
 * Sorts a command's words into positional words and named options, using the lists the caller
 * supplies, and then answers queries about them. parse fills the two members that option and
 * number read, so it has to run first, and a second parse on the same object would add to the
 * first one's results.
 */
#include "testbed/token-module/tokensim/CommandLine.h"

#include "testbed/token-module/store/TextLines.h"

#include <algorithm>

namespace simtoken {

bool CommandLine::parse(const std::vector<std::string>& words,
                        const std::vector<std::string>& options,
                        const std::vector<std::string>& switches, std::string& error) {
    const auto listed = [](const std::vector<std::string>& list, const std::string& word) {
        return std::find(list.begin(), list.end(), word) != list.end();
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // An option needs "--" and at least one more character, so "-", "--" and "-x" count as
        // positional words.
        if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
            positional_.push_back(word);
            continue;
        }
        const std::string name = word.substr(2);
        const bool isSwitch = listed(switches, name);
        if (!isSwitch && !listed(options, name)) {
            error = "unknown option " + word;
            return false;
        }
        if (values_.count(name) != 0) {
            error = "option " + word + " given twice";
            return false;
        }
        if (isSwitch) {
            // The empty value marks the switch as present, which is what has() and the repeat
            // check above look for.
            values_[name] = std::string();
            continue;
        }
        if (i + 1 == words.size()) {
            error = "option " + word + " needs a value";
            return false;
        }
        // The next word is taken whatever it looks like: "--label --pin" gives label the value
        // "--pin".
        values_[name] = words[++i];
    }
    return true;
}

std::optional<std::string> CommandLine::option(const std::string& name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool CommandLine::number(const std::string& name, unsigned long long low, unsigned long long high,
                         unsigned long long fallback, unsigned long long& value,
                         std::string& error) const {
    const auto text = option(name);
    if (!text) {
        value = fallback;
        return true;
    }
    const auto parsed = parseNumber(*text);
    // Both bounds are inclusive, and a malformed value is an error rather than a reason to use the
    // fallback.
    if (!parsed || *parsed < low || *parsed > high) {
        error = "--" + name + " must be a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not \"" + *text + "\"";
        return false;
    }
    value = *parsed;
    return true;
}

}  // namespace simtoken
