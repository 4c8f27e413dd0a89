/*
 * Translates between the authority's words and TokenState through one table, in which a word's
 * position is the number of its state.
 */
#include "sync/TokenState.h"

#include <array>

namespace {

// The order must follow the enum's numbers: "REVOKE" stands at 13, and None (14) falls past the
// end, which gives the empty word.
constexpr std::array<const char*, 14> kWords = {
    "INITIALIZE",   "PERMANENT_INITIALZED",
    "LOCK",         "UNLOCK",
    "CHANGE_SOPIN", "LOST",
    "RE_OPERATION", "DELETE_REVOKED_CERT",
    "ISSUE",        "RENEWAL",
    "CHANGE_INFO",  "REISSUE",
    "COMPENSATION", "REVOKE",
};

}  // namespace

namespace TokenStateWords {

QString word(TokenState state) {
    const auto index = static_cast<std::size_t>(state);
    return index < kWords.size() ? QString::fromLatin1(kWords[index]) : QString();
}

TokenState state(const QString& word) {
    for (std::size_t i = 0; i < kWords.size(); ++i) {
        if (word.compare(QLatin1String(kWords[i]), Qt::CaseInsensitive) == 0) {
            return static_cast<TokenState>(i);
        }
    }
    return TokenState::None;
}

}  // namespace TokenStateWords
