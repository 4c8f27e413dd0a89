#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace simtoken {

// The words after a tokensim command: positional words and "--name value" options. Switches
// (options without a value) are named when parsing.
class CommandLine {
public:
    // False with a message for an unknown option, a missing value or a repeated option.
    bool parse(const std::vector<std::string>& words, const std::vector<std::string>& options,
               const std::vector<std::string>& switches, std::string& error);

    const std::vector<std::string>& positional() const { return positional_; }
    std::optional<std::string> option(const std::string& name) const;
    bool has(const std::string& name) const { return values_.count(name) != 0; }

    // A whole number option within [low, high]; fallback when absent. False with a message
    // when present but not such a number.
    bool number(const std::string& name, unsigned long long low, unsigned long long high,
                unsigned long long fallback, unsigned long long& value, std::string& error) const;

private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> values_;
};

}  // namespace simtoken
