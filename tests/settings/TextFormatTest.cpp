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

}  // namespace
