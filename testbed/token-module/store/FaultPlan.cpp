/*
 * Parses a textual fault plan and answers, call by call, what fault a function should show. parse
 * splits the text into rules, checks them with the helpers above it and installs the result only
 * when all of them are good. onCall then counts calls by function name and looks for the first
 * rule whose range holds the count. The counters live in the plan itself, so installing a newly
 * parsed plan starts the counting at 1 again.
 */
#include "testbed/token-module/store/FaultPlan.h"

#include "testbed/token-module/store/TextLines.h"

#include <algorithm>
#include <limits>

namespace simtoken {

namespace {

constexpr std::string_view kFunctions[] = {
    "C_Initialize",
    "C_Finalize",
    "C_GetInfo",
    "C_GetFunctionList",
    "C_GetSlotList",
    "C_GetSlotInfo",
    "C_GetTokenInfo",
    "C_GetMechanismList",
    "C_GetMechanismInfo",
    "C_InitToken",
    "C_InitPIN",
    "C_SetPIN",
    "C_OpenSession",
    "C_CloseSession",
    "C_CloseAllSessions",
    "C_GetSessionInfo",
    "C_GetOperationState",
    "C_SetOperationState",
    "C_Login",
    "C_Logout",
    "C_CreateObject",
    "C_CopyObject",
    "C_DestroyObject",
    "C_GetObjectSize",
    "C_GetAttributeValue",
    "C_SetAttributeValue",
    "C_FindObjectsInit",
    "C_FindObjects",
    "C_FindObjectsFinal",
    "C_EncryptInit",
    "C_Encrypt",
    "C_EncryptUpdate",
    "C_EncryptFinal",
    "C_DecryptInit",
    "C_Decrypt",
    "C_DecryptUpdate",
    "C_DecryptFinal",
    "C_DigestInit",
    "C_Digest",
    "C_DigestUpdate",
    "C_DigestKey",
    "C_DigestFinal",
    "C_SignInit",
    "C_Sign",
    "C_SignUpdate",
    "C_SignFinal",
    "C_SignRecoverInit",
    "C_SignRecover",
    "C_VerifyInit",
    "C_Verify",
    "C_VerifyUpdate",
    "C_VerifyFinal",
    "C_VerifyRecoverInit",
    "C_VerifyRecover",
    "C_DigestEncryptUpdate",
    "C_DecryptDigestUpdate",
    "C_SignEncryptUpdate",
    "C_DecryptVerifyUpdate",
    "C_GenerateKey",
    "C_GenerateKeyPair",
    "C_WrapKey",
    "C_UnwrapKey",
    "C_DeriveKey",
    "C_SeedRandom",
    "C_GenerateRandom",
    "C_GetFunctionStatus",
    "C_CancelFunction",
    "C_WaitForSlotEvent",
    "E_GetAuxFunctionList",
    "E_GetModuleInfo",
    "E_GetSlotCount",
    "E_GetPinStatus",
};

// Upper bound of one delay, ten minutes; it also keeps the later narrowing to unsigned lossless.
constexpr unsigned kMaxDelayMs = 600000;

// Carriage return is trimmed too, so a plan with CRLF line ends parses like one with LF.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<CK_RV> parseResult(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        // Two hex digits make one byte, so with an 8-byte CK_RV up to 16 digits fit and the shifts
        // below cannot push bits out.
        if (text.size() > 2 * sizeof(CK_RV)) {
            return std::nullopt;
        }
        CK_RV value = 0;
        for (const char c : text) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            value = value << 4 | static_cast<CK_RV>(digit);
        }
        return value;
    }
    return parseNumber(text);
}

// Fills an inclusive range counted from 1. "*" gives 1 to the maximum, "3+" gives 3 to the
// maximum, "2-5" gives 2 to 5 and "3" gives 3 to 3. A number that fails to parse becomes 0, which
// the first > 0 test refuses just like a literal 0; "5-2" fails last >= first.
bool parseCalls(std::string_view text, std::uint64_t& first, std::uint64_t& last) {
    constexpr std::uint64_t kOpen = std::numeric_limits<std::uint64_t>::max();
    if (text == "*") {
        first = 1;
        last = kOpen;
        return true;
    }
    if (!text.empty() && text.back() == '+') {
        const auto from = parseNumber(text.substr(0, text.size() - 1));
        first = from.value_or(0);
        last = kOpen;
        return first > 0;
    }
    const std::size_t dash = text.find('-');
    const auto from = parseNumber(text.substr(0, dash));
    const auto to = dash == std::string_view::npos ? from : parseNumber(text.substr(dash + 1));
    first = from.value_or(0);
    last = to.value_or(0);
    return first > 0 && last >= first;
}

bool parseAction(std::string_view text, FaultAction& action) {
    constexpr std::string_view kDelay = "delay";
    if (text.substr(0, kDelay.size()) != kDelay) {
        action.result = parseResult(text);
        return action.result.has_value();
    }
    text.remove_prefix(kDelay.size());
    // "delay500+0x30" gives delayMs 500 and the result 48; "delay500" leaves the result unset, so
    // the call still does its work after the wait.
    const std::size_t plus = text.find('+');
    const auto delay = parseNumber(text.substr(0, plus));
    if (!delay || *delay > kMaxDelayMs) {
        return false;
    }
    action.delayMs = static_cast<unsigned>(*delay);
    if (plus != std::string_view::npos) {
        action.result = parseResult(text.substr(plus + 1));
        return action.result.has_value();
    }
    return true;
}

}  // namespace

bool isModuleFunction(std::string_view name) {
    return std::find(std::begin(kFunctions), std::end(kFunctions), name) != std::end(kFunctions);
}

bool FaultPlan::parse(std::string_view text, FaultPlan& plan, std::string& error) {
    FaultPlan parsed;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of(",\n");
        std::string_view rule = text.substr(0, end);
        // The rest is cut off before the rule is examined, so that the continue for an empty rule
        // below still makes progress.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        rule = trim(rule.substr(0, rule.find('#')));
        if (rule.empty()) {
            continue;
        }
        const std::size_t colon = rule.find(':');
        const std::size_t equals = rule.find('=');
        Rule parsedRule;
        // The chain is evaluated left to right, so both separators are known to be present and in
        // order before equals - colon - 1 is computed.
        const bool ok = colon != std::string_view::npos && equals != std::string_view::npos &&
                        colon < equals && isModuleFunction(trim(rule.substr(0, colon))) &&
                        parseCalls(trim(rule.substr(colon + 1, equals - colon - 1)),
                                   parsedRule.first, parsedRule.last) &&
                        parseAction(trim(rule.substr(equals + 1)), parsedRule.action);
        if (!ok) {
            error = "bad fault rule \"" + std::string(rule) + "\"";
            return false;
        }
        parsedRule.function = std::string(trim(rule.substr(0, colon)));
        parsed.rules_.push_back(std::move(parsedRule));
    }
    // The caller's plan is replaced only here, so a bad rule leaves the former plan and its counts
    // in force.
    plan = std::move(parsed);
    return true;
}

FaultAction FaultPlan::onCall(std::string_view function) {
    if (rules_.empty()) {
        return {};
    }
    auto it = calls_.find(function);
    if (it == calls_.end()) {
        it = calls_.emplace(std::string(function), 0).first;
    }
    // The increment comes before the comparison, so the first call has number 1. Functions that no
    // rule names are counted too, but a plan without rules counts nothing.
    const std::uint64_t call = ++it->second;
    for (const Rule& rule : rules_) {
        if (rule.function == function && call >= rule.first && call <= rule.last) {
            return rule.action;
        }
    }
    return {};
}

}  // namespace simtoken
