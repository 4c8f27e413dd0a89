/*
 * Checks the stored history of authority commands through its append, read, encode and decode
 * calls. The tests that touch the disk first make a temporary home, so they neither read nor
 * change a real history; the others pass bytes straight to decode.
 */
#include "pages/AuthorityHistory.h"
#include "platform/PrivateDirectory.h"
#include "tests/settings/SettingsTestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

const QDateTime kStart(QDate(2026, 12, 16), QTime(9, 30), QTimeZone(7 * 3600));

AuthorityRecord recordAt(int minute, AuthorityCommand command = AuthorityCommand::Lock) {
    return {kStart.addSecs(60 * minute), command, AuthorityOutcome::Done};
}

TEST(AuthorityHistory, KeepsTheLatestRecordsWithinTheBoundLatestFirst) {
    SettingsTestSupport::TemporaryHome home;
    // Minutes 0 to kLimit + 4 are appended, five more than fit, so minutes 0 to 4 fall out and
    // minute 5 is the oldest left.
    for (int minute = 0; minute < AuthorityHistory::kLimit + 5; ++minute) {
        ASSERT_TRUE(AuthorityHistory::append(recordAt(minute)));
    }
    const std::vector<AuthorityRecord> records = AuthorityHistory::read();
    ASSERT_EQ(records.size(), size_t(AuthorityHistory::kLimit));
    EXPECT_EQ(records.front(), recordAt(AuthorityHistory::kLimit + 4));
    EXPECT_EQ(records.back(), recordAt(5));
}

TEST(AuthorityHistory, RoundTripsEveryCommandAndOutcomeWithItsZone) {
    std::vector<AuthorityRecord> records;
    for (int command = 1; command <= 6; ++command) {
        for (int outcome = 0; outcome <= 6; ++outcome) {
            // The offset runs from 100 to 606 seconds without a repeat, so a swapped or lost
            // record shows.
            records.push_back({kStart.addSecs(command * 100 + outcome),
                               static_cast<AuthorityCommand>(command),
                               static_cast<AuthorityOutcome>(outcome)});
        }
    }
    EXPECT_EQ(AuthorityHistory::decode(AuthorityHistory::encode(records)), records);
}

// A file that is not a history is started afresh, never read in part.
TEST(AuthorityHistory, AnyDamagedLineMakesTheWholeFileEmpty) {
    const QByteArray good = AuthorityHistory::encode({recordAt(0)});
    // A good line stands before each bad one, so keeping the part already read would fail. Command
    // 7 and outcome 9 lie past the 6 that ends both ranges above, and the explicit length 7 keeps
    // the bytes after the NUL.
    for (const QByteArray& bad :
         {QByteArray("garbage\n"), QByteArray("2026-12-16T09:30:00+07:00 7 0\n"),
          QByteArray("2026-12-16T09:30:00+07:00 1 9\n"), QByteArray("yesterday 1 0\n"),
          QByteArray("2026-12-16T09:30:00+07:00 1 0 1234\n"), QByteArray("\x00\xff 1 0\n", 7)}) {
        EXPECT_TRUE(AuthorityHistory::decode(good + bad).empty()) << bad.toStdString();
    }
}

TEST(AuthorityHistory, DamagedFileIsStartedAfresh) {
    SettingsTestSupport::TemporaryHome home;
    ASSERT_TRUE(PrivateDirectory::writeFile(QStringLiteral("authority-history"), "not a history"));
    EXPECT_TRUE(AuthorityHistory::read().empty());
    // Appending to the damaged file succeeds and leaves the new record alone in it.
    ASSERT_TRUE(AuthorityHistory::append(recordAt(1, AuthorityCommand::Revoke)));
    EXPECT_EQ(AuthorityHistory::read(),
              std::vector<AuthorityRecord>{recordAt(1, AuthorityCommand::Revoke)});
}

}  // namespace
