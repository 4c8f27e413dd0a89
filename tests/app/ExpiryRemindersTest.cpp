#include "app/ExpiryReminders.h"
#include "platform/PrivateDirectory.h"
#include "tests/app/FakeTexts.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/ScriptedDialogs.h"

#include <QCryptographicHash>
#include <QTimeZone>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

namespace {

const QDateTime kNow(QDate(2026, 12, 16), QTime(10, 0), QTimeZone::systemTimeZone());

ReminderCertificate endingIn(const QString& name, qint64 seconds) {
    return {QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex(), name,
            kNow.addSecs(seconds), QString()};
}

constexpr qint64 kDay = 24 * 3600;

struct DueCase {
    const char* name;
    qint64 endsIn;  // seconds from now
    int days;
    std::optional<QDate> lastShown;
    bool named;
};

class Due : public ::testing::TestWithParam<DueCase> {};

TEST_P(Due, NamesOnlyWhatEndsWithinTheDaysAndWasNotNamedToday) {
    const DueCase& c = GetParam();
    const ReminderCertificate certificate = endingIn(QStringLiteral("Holder"), c.endsIn);
    ExpiryReminders::Memory memory;
    if (c.lastShown) {
        memory.insert(certificate.id, *c.lastShown);
    }
    EXPECT_EQ(ExpiryReminders::due({certificate}, kNow, c.days, memory).size(), c.named ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Reminders, Due,
    ::testing::Values(DueCase{"TenDays", 10 * kDay, 30, std::nullopt, true},
                      DueCase{"SixtyDays", 60 * kDay, 30, std::nullopt, false},
                      DueCase{"ExactlyTheThreshold", 30 * kDay, 30, std::nullopt, true},
                      DueCase{"JustPastTheThreshold", 30 * kDay + 60, 30, std::nullopt, false},
                      DueCase{"OtherThreshold", 60 * kDay, 90, std::nullopt, true},
                      DueCase{"RemindersOff", 1 * kDay, 0, std::nullopt, false},
                      DueCase{"AlreadyEnded", -3600, 30, std::nullopt, false},
                      DueCase{"ShownToday", 10 * kDay, 30, kNow.date(), false},
                      DueCase{"ShownYesterday", 10 * kDay, 30, kNow.date().addDays(-1), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExpiryReminderMemory, KeepsOnlyTodaysEntriesAndReadsNothingFromADamagedText) {
    const ReminderCertificate soon = endingIn(QStringLiteral("Soon"), kDay);
    const ReminderCertificate other = endingIn(QStringLiteral("Other"), kDay);
    ExpiryReminders::Memory memory{{other.id, kNow.date().addDays(-2)}};
    memory = ExpiryReminders::remember(memory, {soon}, kNow.date());
    EXPECT_EQ(memory, (ExpiryReminders::Memory{{soon.id, kNow.date()}}));
    EXPECT_EQ(ExpiryReminders::decode(ExpiryReminders::encode(memory)), memory);

    const QByteArray good = ExpiryReminders::encode(memory);
    for (const QByteArray& bad :
         {QByteArray("garbage\n"), QByteArray(64, 'a') + " 2026-13-40\n",
          QByteArray(63, 'a') + " 2026-12-16\n", QByteArray(64, 'G') + " 2026-12-16\n",
          QByteArray(64, 'a') + " 2026-12-16 extra\n"}) {
        EXPECT_TRUE(ExpiryReminders::decode(good + bad).isEmpty()) << bad.toStdString();
    }
}

// A certificate of the token with what the reminder reads: a name and an end.
TokenCertificate tokenCertificate(const QString& commonName, qint64 endsIn) {
    X509* certificate = X509_new();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.toUtf8().data()),
                               -1, -1, 0);
    ASN1_TIME_set(X509_getm_notBefore(certificate), time_t(kNow.toSecsSinceEpoch() - kDay));
    ASN1_TIME_set(X509_getm_notAfter(certificate), time_t(kNow.toSecsSinceEpoch() + endsIn));
    // Signed, so that it has the DER its identity comes from.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509_set_pubkey(certificate, key);
    X509_sign(certificate, key, EVP_sha256());
    EVP_PKEY_free(key);
    TokenCertificate result;
    result.certificate.reset(certificate);
    result.commonName = commonName;
    return result;
}

class Remind : public ::testing::Test {
protected:
    bool remind(const QDateTime& now, bool renewalOffered = true) {
        return ExpiryReminders::remind(dialogs, fakeText, certificates, renewalOffered, now, 30);
    }

    SettingsTestSupport::TemporaryHome home;
    ScriptedDialogs dialogs;
    std::vector<TokenCertificate> certificates;
};

TEST_F(Remind, NamesTheCertificateEndingSoonOnceADayWithTheRenewal) {
    certificates.push_back(tokenCertificate(QStringLiteral("Ends in ten days"), 10 * kDay));
    certificates.push_back(tokenCertificate(QStringLiteral("Ends in sixty days"), 60 * kDay));
    dialogs.queueActionAnswer(true);

    EXPECT_TRUE(remind(kNow));
    ASSERT_EQ(dialogs.messages().size(), 1);
    const ScriptedDialogs::Message shown = dialogs.messages()[0];
    EXPECT_TRUE(shown.text.contains(QStringLiteral("Ends in ten days, valid to ")));
    EXPECT_TRUE(shown.text.contains(
        TokenObjects::validityText(X509_get0_notAfter(certificates[0].certificate.get()))));
    EXPECT_FALSE(shown.text.contains(QStringLiteral("sixty")));
    EXPECT_EQ(shown.action, fakeText(TextId::RenewItem));
    EXPECT_EQ(shown.caption, fakeText(TextId::Caption));

    // Later the same day: nothing. The next day: named again, here without renewal on offer.
    EXPECT_FALSE(remind(kNow.addSecs(3600)));
    EXPECT_EQ(dialogs.messages().size(), 1);
    EXPECT_FALSE(remind(kNow.addDays(1), false));
    ASSERT_EQ(dialogs.messages().size(), 2);
    EXPECT_TRUE(dialogs.messages()[1].action.isEmpty());
}

TEST_F(Remind, DamagedOrForeignMemoryFileCountsAsEmpty) {
    certificates.push_back(tokenCertificate(QStringLiteral("Soon"), 2 * kDay));
    for (const QByteArray& content : {QByteArray("\xff\xfe not ours"), QByteArray(70000, 'a')}) {
        ASSERT_TRUE(PrivateDirectory::writeFile(QStringLiteral("expiry-reminders"), content));
        remind(kNow);
    }
    EXPECT_EQ(dialogs.messages().size(), 2);
    // The memory written over the damaged one holds the reminder back for the rest of the day.
    remind(kNow);
    EXPECT_EQ(dialogs.messages().size(), 2);
}

}  // namespace
