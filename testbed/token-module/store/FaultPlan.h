#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simtoken {

// What one call does under a fault plan: wait first, then answer the given value instead of
// doing its work (no value: the call goes on as usual after the wait).
struct FaultAction {
    unsigned delayMs = 0;
    std::optional<CK_RV> result;
};

// Faults on demand for tests: "C_Login:3=0xA0,C_GetSlotList:1-2=48,C_WaitForSlotEvent:*=delay500".
// Each rule is FUNCTION:CALLS=ACTION; CALLS is N, N-M, N+ or *, counted from 1 per function;
// ACTION is a CK_RV in hex or decimal, delayMS, or delayMS+CK_RV. Rules are separated by commas
// or line ends; '#' starts a comment. The first rule that covers a call applies.
class FaultPlan {
public:
    // False with a reason for anything that is not a plan, naming the rule.
    static bool parse(std::string_view text, FaultPlan& plan, std::string& error);

    bool empty() const { return rules_.empty(); }
    // Counts a call of the function and tells what it must do.
    FaultAction onCall(std::string_view function);

private:
    struct Rule {
        std::string function;
        std::uint64_t first = 1;
        std::uint64_t last = 1;
        FaultAction action;
    };

    std::vector<Rule> rules_;
    std::map<std::string, std::uint64_t, std::less<>> calls_;
};

// The functions a plan may name: the PKCS#11 functions and the vendor extension's.
bool isModuleFunction(std::string_view name);

}  // namespace simtoken
