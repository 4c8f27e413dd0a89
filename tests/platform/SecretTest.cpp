/*
 * Checks that secret text and bytes are moved into a Secret without leaving a readable copy in the
 * source, while a buffer that another owner still shares keeps its content. The wipe helpers are
 * tested on their own, on buffers detached first.
 */
#include "platform/Secret.h"

#include <gtest/gtest.h>

TEST(SecretTest, TakingWipesTheSourceButNotABufferSharedWithSomeoneElse) {
    QByteArray alone = QByteArrayLiteral("123456");
    const Secret fromAlone = Secret::take(alone);
    EXPECT_TRUE(alone.isEmpty());
    EXPECT_EQ(fromAlone.view(), QByteArrayView("123456"));

    QByteArray shared = QByteArrayLiteral("abcdef");
    // A literal's bytes are static data; detaching gives a heap buffer that the next line really
    // shares by reference count.
    shared.detach();
    const QByteArray otherOwner = shared;
    const Secret fromShared = Secret::take(shared);
    EXPECT_EQ(otherOwner, QByteArrayLiteral("abcdef"));
    EXPECT_EQ(fromShared.view(), QByteArrayView("abcdef"));
}

TEST(SecretTest, TypedTextBecomesUtf8AndItsBufferIsWiped) {
    QString typed = QStringLiteral("pin\u00e9");
    const QString otherOwner = typed;  // shares the buffer, which must then be left alone
    const Secret secret = Secret::takeText(typed);
    EXPECT_TRUE(typed.isEmpty());
    EXPECT_EQ(secret.view(), QByteArrayView("pin\xc3\xa9"));
    // Characters, not bytes: the last letter takes two bytes in UTF-8, so the view holds five.
    EXPECT_EQ(secret.characterCount(), 4);
    EXPECT_EQ(otherOwner, QStringLiteral("pin\u00e9"));

    QString alone = QStringLiteral("9876");
    alone.detach();
    wipeText(alone);
    // Wiping keeps the length: four zero characters, not an empty string.
    EXPECT_EQ(alone, QString(4, QChar(0)));
}

TEST(SecretTest, MovesLeaveNothingBehindAndCopiesAreExplicit) {
    Secret first(QByteArrayView("0000"));
    Secret second = std::move(first);
    EXPECT_TRUE(first.isEmpty());  // NOLINT(bugprone-use-after-move): the move must empty it
    EXPECT_EQ(second.size(), 4);
    const Secret third = second.copy();
    EXPECT_TRUE(third == second);
    // A copy must own its buffer, or clearing second would wipe third too.
    EXPECT_NE(third.data(), second.data());
    second.clear();
    EXPECT_TRUE(second.isEmpty());
    EXPECT_FALSE(third == second);
    EXPECT_TRUE(Secret() == second);
}

TEST(SecretTest, WipeBytesClearsAnUnsharedBufferInPlace) {
    QByteArray bytes = QByteArrayLiteral("secret");
    bytes.detach();
    wipeBytes(bytes);
    EXPECT_EQ(bytes, QByteArray(6, '\0'));
}
