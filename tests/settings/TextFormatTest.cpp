#include "settings/TextFormat.h"

#include <gtest/gtest.h>

namespace {

TEST(TextFormat, FillsNumericFieldsInOrder) {
    EXPECT_EQ(fillNumbers(QStringLiteral("PIN: %d to %i characters"), {4, 12}),
              QStringLiteral("PIN: 4 to 12 characters"));
    EXPECT_EQ(fillNumbers(QStringLiteral("100%% sure, %d"), {7}), QStringLiteral("100% sure, 7"));
    // Fields without a number stay as they are; numbers without a field are dropped.
    EXPECT_EQ(fillNumbers(QStringLiteral("%d %d"), {1}), QStringLiteral("1 %d"));
    EXPECT_EQ(fillNumbers(QStringLiteral("none"), {1, 2}), QStringLiteral("none"));
}

// A value is never read as a format itself: a "%d" in it stays as it is.
TEST(TextFormat, FillsTextFieldsInOrderAndOnlyThem) {
    EXPECT_EQ(fillTexts(QStringLiteral("Your new PIN is %s (%d)"), {QStringLiteral("12%d34")}),
              QStringLiteral("Your new PIN is 12%d34 (%d)"));
    EXPECT_EQ(fillTexts(QStringLiteral("%s and %s, 50%%"), {QStringLiteral("a")}),
              QStringLiteral("a and %s, 50%"));
}

}  // namespace
