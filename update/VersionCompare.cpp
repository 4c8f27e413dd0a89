/*
 * Splits both version texts into four normalized digit strings and compares them from the left,
 * the first unequal pair deciding; the own version is parsed first, so its failure hides one in
 * the download.
 */
#include "update/VersionCompare.h"

#include <QList>

#include <algorithm>
#include <optional>

namespace {

constexpr qsizetype kParts = 4;

// The parts as digit strings without leading zeros, so numbers of any length compare without
// overflowing; an empty part is 0.
std::optional<QList<QByteArray>> parts(const QByteArray& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QList<QByteArray> split = text.split('.');
    if (split.size() > kParts) {
        return std::nullopt;
    }
    for (QByteArray& part : split) {
        // An empty part passes, while a sign, space or line end rejects the whole text.
        if (!std::all_of(part.cbegin(), part.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        qsizetype zeros = 0;
        while (zeros < part.size() && part.at(zeros) == '0') {
            ++zeros;
        }
        part.remove(0, zeros);
    }
    split.resize(kParts);
    return split;
}

int compareNumbers(const QByteArray& left, const QByteArray& right) {
    // Without leading zeros the longer string is the larger number: "10" beats "9", which byte
    // order alone would reverse.
    if (left.size() != right.size()) {
        return left.size() < right.size() ? -1 : 1;
    }
    return std::clamp(left.compare(right), -1, 1);
}

}  // namespace

namespace VersionCompare {

Order compare(const QString& own, const QByteArray& downloaded) {
    const std::optional<QList<QByteArray>> ours = parts(own.toLatin1());
    if (!ours) {
        return Order::OwnUnreadable;
    }
    const std::optional<QList<QByteArray>> theirs = parts(downloaded);
    if (!theirs) {
        return Order::DownloadedUnreadable;
    }
    for (qsizetype i = 0; i < kParts; ++i) {
        if (const int order = compareNumbers(theirs->at(i), ours->at(i)); order != 0) {
            return order > 0 ? Order::Newer : Order::Older;
        }
    }
    return Order::Same;
}

bool looksLikeVersion(const QByteArray& text) {
    // "1.0.3" passes; ".0.3" and "1.2.3" do not.
    return text.indexOf(".0.", 1) >= 1;
}

}  // namespace VersionCompare
