/*
 * Checks how ProductSettings reads the product's INI file and how LanguageTexts derives the
 * language from it. The fixture points NORVANE_TM_SETTINGS at a file in a temporary directory,
 * tests fill or damage that file, and the getters must fall back to an empty string, Vietnamese or
 * 30 days instead of failing. Nothing is loaded up front: the getters look at the file at the time
 * of the call, which is why one test can go through many contents.
 */
#include "settings/LanguageTexts.h"
#include "settings/ProductSettings.h"

#include "SettingsTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace {

using SettingsTestSupport::writeFile;

class ProductSettingsTest : public ::testing::Test {
protected:
    // Names a file that does not exist yet, so a test that writes nothing starts with absent
    // settings.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        file_ = dir_.filePath(QStringLiteral("product.ini"));
        ::setenv("NORVANE_TM_SETTINGS", file_.toLocal8Bit().constData(), 1);
    }
    // Keeps the variable from pointing later tests in the same process at a deleted directory.
    void TearDown() override { ::unsetenv("NORVANE_TM_SETTINGS"); }

    // Each table row gets a file of its own: the settings library caches a file by its time and
    // size, so equal-sized rewrites within one millisecond would read as unchanged.
    void write(const QByteArray& content) {
        file_ = dir_.filePath(QStringLiteral("product-%1.ini").arg(++written_));
        ::setenv("NORVANE_TM_SETTINGS", file_.toLocal8Bit().constData(), 1);
        ASSERT_TRUE(writeFile(file_, content));
    }

    QTemporaryDir dir_;
    QString file_;
    // Numbers the files of write(): the first call makes product-1.ini, the next product-2.ini.
    int written_ = 0;
};

TEST_F(ProductSettingsTest, SettingsFileIsTheSystemOneUnlessTheEnvironmentNamesAnother) {
    EXPECT_EQ(ProductSettings::productKeyPath(), file_);
    ::unsetenv("NORVANE_TM_SETTINGS");
    // The expected value is only a path, so the test does not depend on such a file being
    // installed.
    EXPECT_EQ(ProductSettings::productKeyPath(),
              QStringLiteral("/etc/xdg/Norvane/Token Manager v1.0.ini"));
}

TEST_F(ProductSettingsTest, ReadsPathAndLanguage) {
    write("[General]\nPath=/opt/norvane/token manager\nInstallLanguageId=1033\n");
    EXPECT_EQ(ProductSettings::readInstallPath(), QStringLiteral("/opt/norvane/token manager"));
    EXPECT_EQ(ProductSettings::readProductValue(QStringLiteral("InstallLanguageId")),
              QStringLiteral("1033"));
}

TEST_F(ProductSettingsTest, UnusableValuesReadAsEmpty) {
    // Exactly the longest accepted value; the rows below add one byte to cross the limit.
    const QByteArray longest(2048, 'a');
    struct Case {
        const char* what;
        QByteArray content;  // null: no file at all
        QString expected;
    };
    // The limit counts UTF-8 bytes, not characters: 2047 letters and one two-byte character are
    // 2048 characters but 2049 bytes, so they read as empty. QSettings splits an unquoted value at
    // commas into a list, which is not accepted as a path; quotes keep it one string.
    const Case cases[] = {
        {"no file", QByteArray(), QString()},
        {"no such value", "[General]\nInstallLanguageId=1033\n", QString()},
        {"empty value", "[General]\nPath=\n", QString()},
        {"2048 bytes", "[General]\nPath=" + longest + "\n", QString::fromLatin1(longest)},
        {"2049 bytes", "[General]\nPath=" + longest + "b\n", QString()},
        {"2049 bytes of UTF-8", "[General]\nPath=" + QByteArray(2047, 'a') + "\xc3\xa9\n",
         QString()},
        {"a list, not one value", "[General]\nPath=/opt/a, b\n", QString()},
        {"quoted comma", "[General]\nPath=\"/opt/a, b\"\n", QStringLiteral("/opt/a, b")},
        {"binary junk", QByteArray("\x00\xff\xfe[\x01=\n\x02", 9), QString()},
    };
    for (const Case& c : cases) {
        // write() moves on to a new name, so for a row without content file_ still names the
        // previous row's file, which has to go.
        QFile::remove(file_);
        if (!c.content.isNull()) {
            write(c.content);
        }
        EXPECT_EQ(ProductSettings::readInstallPath(), c.expected) << c.what;
    }
}

TEST_F(ProductSettingsTest, DirectoryInPlaceOfTheFileReadsAsEmpty) {
    ::setenv("NORVANE_TM_SETTINGS", dir_.path().toLocal8Bit().constData(), 1);
    EXPECT_EQ(ProductSettings::readInstallPath(), QString());
}

TEST_F(ProductSettingsTest, FileOthersCouldChangeReadsAsEmpty) {
    write("[General]\nPath=/opt/norvane\n");
    // The group write bit alone makes the file unusable; the same content counts again once it is
    // back to 0644.
    ASSERT_EQ(::chmod(file_.toLocal8Bit().constData(), 0664), 0);
    EXPECT_EQ(ProductSettings::readInstallPath(), QString());
    ASSERT_EQ(::chmod(file_.toLocal8Bit().constData(), 0644), 0);
    EXPECT_EQ(ProductSettings::readInstallPath(), QStringLiteral("/opt/norvane"));
}

TEST_F(ProductSettingsTest, EveryReadSeesTheFileAsItIsNow) {
    ASSERT_TRUE(writeFile(file_, "[General]\nPath=/opt/first\n"));
    EXPECT_EQ(ProductSettings::readInstallPath(), QStringLiteral("/opt/first"));
    // Rewrites the same file instead of calling write(). The longer path changes the file's size,
    // so the settings library notices the change even within one millisecond.
    ASSERT_TRUE(writeFile(file_, "[General]\nPath=/opt/second/place\n"));
    EXPECT_EQ(ProductSettings::readInstallPath(), QStringLiteral("/opt/second/place"));
    QFile::remove(file_);
    EXPECT_EQ(ProductSettings::readInstallPath(), QString());
}

// The value is compared as text, not as a number: 01033 equals 1033 numerically but still means
// Vietnamese, as do an empty value, a missing one and a missing file.
TEST_F(ProductSettingsTest, OnlyExactly1033ChoosesEnglish) {
    struct Case {
        QByteArray content;
        bool vietnamese;
    };
    const Case cases[] = {
        {"[General]\nInstallLanguageId=1033\n", false},
        {"[General]\nInstallLanguageId=1066\n", true},
        {"[General]\nInstallLanguageId=01033\n", true},
        {"[General]\nInstallLanguageId=1033x\n", true},
        {"[General]\nInstallLanguageId=\n", true},
        {"[General]\nPath=/opt\n", true},
        {QByteArray(), true},
    };
    for (const Case& c : cases) {
        QFile::remove(file_);
        if (!c.content.isNull()) {
            write(c.content);
        }
        EXPECT_EQ(LanguageTexts::isVietnamese(), c.vietnamese) << c.content.constData();
        EXPECT_EQ(LanguageTexts::languageFile(), c.vietnamese ? QStringLiteral("lang/dizev_VN.lng")
                                                              : QStringLiteral("lang/dizev_EN.lng"))
            << c.content.constData();
    }
}

// Both ends of 0 to 365 are valid, so 0 is kept as a real setting and not taken for a missing one.
// 366 and -1 fall outside, and 99999999999 does not fit a 32-bit int; these give 30, like text
// that is no number.
TEST_F(ProductSettingsTest, ReminderDaysFallBackToThirtyOnAnythingButZeroToAYear) {
    const struct {
        QByteArray content;
        int days;
    } cases[] = {
        {"[General]\nPath=/opt\n", 30},
        {"[General]\nExpiryReminderDays=10\n", 10},
        {"[General]\nExpiryReminderDays=0\n", 0},
        {"[General]\nExpiryReminderDays=365\n", 365},
        {"[General]\nExpiryReminderDays=366\n", 30},
        {"[General]\nExpiryReminderDays=-1\n", 30},
        {"[General]\nExpiryReminderDays=ten\n", 30},
        {"[General]\nExpiryReminderDays=\n", 30},
        {"[General]\nExpiryReminderDays=99999999999\n", 30},
    };
    for (const auto& c : cases) {
        write(c.content);
        EXPECT_EQ(ProductSettings::readReminderDays(), c.days) << c.content.toStdString();
    }
}

}  // namespace
