/*
 * Exercises LanguageTextStore, which fetches a file path and key through a callback, deciphers the
 * file and answers lookups by key prefix. The fixture supplies that callback from its own members,
 * so a test can swap the file or key after building a store and count how often the store asks.
 * TemporaryHome redirects the cache directory first, because a load also leaves a deciphered
 * working copy in the private directory. Failures show as empty texts, with the reason captured
 * from stderr.
 */
#include "settings/LanguageTextStore.h"

#include "SettingsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using SettingsTestSupport::kTestKey;
using SettingsTestSupport::languageFileOf;
using SettingsTestSupport::TemporaryHome;
using SettingsTestSupport::writeFile;

class LanguageTextStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(install_.isValid());
        file_ = install_.filePath(QStringLiteral("lang/dizev_VN.lng"));
    }

    // The callback reads file_ and key_ when it is called, not when the store is built, so later
    // changes to them reach a store that has yet to load. It captures this, which holds because
    // the stores are locals of the test bodies and die before the fixture.
    LanguageTextStore::SourceProvider provider() {
        return [this] {
            ++loads_;
            return LanguageTextStore::Source{file_, key_};
        };
    }
    // writeFile creates the missing lang directory, so tests that call this need no mkpath of
    // their own.
    void install(const QByteArray& content) { ASSERT_TRUE(writeFile(file_, content)); }

    TemporaryHome home_;
    QTemporaryDir install_;
    QString file_;
    QByteArray key_ = kTestKey;
    // Atomic because the concurrent test may run the callback on any of its threads.
    std::atomic<int> loads_{0};
};

TEST_F(LanguageTextStoreTest, LoadsOnceAndKeepsTheTextForItsLife) {
    install(languageFileOf(QStringLiteral("90=Norvane Token Manager\r\n305= x")));
    LanguageTextStore store(provider());
    EXPECT_EQ(store.text(QStringLiteral("90=")), QStringLiteral("Norvane Token Manager"));
    // The file changes behind a store that has already loaded; the old caption and the count of 1
    // below show that it is not read again.
    install(languageFileOf(QStringLiteral("90=Changed")));
    EXPECT_EQ(store.text(QStringLiteral("90=")), QStringLiteral("Norvane Token Manager"));
    // A key that the loaded text lacks gives an empty string and must not trigger another load.
    EXPECT_EQ(store.text(QStringLiteral("1=")), QString());
    EXPECT_EQ(loads_, 1);
}

// A failed load is not remembered: the next lookup asks the provider again, so a repaired file is
// picked up without a new store.
TEST_F(LanguageTextStoreTest, UnreadableFileLeavesTextsEmptyAndIsTriedAgain) {
    const QByteArray good = languageFileOf(QStringLiteral("90=Caption"));
    const struct {
        const char* what;
        // A null array means no file, while "" is empty but not null, so the last row does create
        // a file of zero bytes.
        QByteArray content;  // null: no file
    } cases[] = {
        {"missing file", QByteArray()},
        {"partial block", QByteArray(12, 'x').toBase64()},
        {"decoded length 0", "=="},
        {"not Base64 at all", "\x01\x02 junk"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        // Takes away the good file that the previous row left, which the missing-file row depends
        // on at any position in the table.
        QFile::remove(file_);
        if (!c.content.isNull()) {
            install(c.content);
        }
        LanguageTextStore store(provider());
        loads_ = 0;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(store.text(QStringLiteral("90=")), QString()) << c.what;
        EXPECT_EQ(store.text(QStringLiteral("90=")), QString()) << c.what;
        const std::string printed = ::testing::internal::GetCapturedStderr();
        // Two lookups, two attempts, yet at most one printed line: the retry must not repeat the
        // message.
        EXPECT_EQ(loads_, 2) << c.what;
        EXPECT_LE(std::count(printed.begin(), printed.end(), '\n'), 1) << c.what << printed;

        install(good);
        EXPECT_EQ(store.text(QStringLiteral("90=")), QStringLiteral("Caption")) << c.what;
    }
}

// The installation names the file; whatever sits at that name must neither stall the program nor
// fill its memory.
TEST_F(LanguageTextStoreTest, OnlyARegularFileOfBoundedSizeIsRead) {
    const QString good = install_.filePath(QStringLiteral("good.lng"));
    ASSERT_TRUE(writeFile(good, languageFileOf(QStringLiteral("90=Caption"))));
    // Kept apart from file_ because the device row points file_ at /dev/zero; each round restores
    // it from here before placing the next object.
    const QByteArray name = QFile::encodeName(file_);
    struct Case {
        const char* what;
        // Puts the object at the file's name and returns false if that failed, so a broken setup
        // is not mistaken for a refusal.
        std::function<bool()> place;
        const char* reason;
    };
    const Case cases[] = {
        {"endless device",
         [&] {
             file_ = QStringLiteral("/dev/zero");
             return true;
         },
         "not a regular file"},
        {"FIFO without a writer", [&] { return ::mkfifo(name.constData(), 0600) == 0; },
         "not a regular file"},
        {"link to a language file", [&] { return QFile::link(good, file_); }, "link"},
        {"larger than any language file",
         [&] {
             // One byte over 16 MiB, 16777217 bytes, set by resize so that the test need not write
             // the content.
             QFile big(file_);
             return big.open(QIODevice::WriteOnly) && big.resize(16 * 1024 * 1024 + 1);
         },
         "larger than"},
    };
    for (const Case& c : cases) {
        file_ = QFile::decodeName(name);
        // Clears the previous row's object, since mkfifo and link creation fail on a name that
        // exists. On a link this removes the link, not good.lng.
        QFile::remove(file_);
        // This test never calls install(), so the lang directory has to be made here.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file_).path()));
        ASSERT_TRUE(c.place()) << c.what;
        LanguageTextStore store(provider());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(store.text(QStringLiteral("90=")), QString()) << c.what;
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(c.reason), std::string::npos) << c.what << ": " << printed;
    }
}

TEST_F(LanguageTextStoreTest, WrongKeyGivesNoTexts) {
    install(languageFileOf(QStringLiteral("90=Caption")));
    key_ = QByteArrayLiteral("OtherKeyOtherKey");
    LanguageTextStore store(provider());
    // Only inequality is expected: the format carries no checksum, so a wrong key yields different
    // bytes rather than a detectable error.
    EXPECT_NE(store.text(QStringLiteral("90=")), QStringLiteral("Caption"));
    key_.clear();
    // A second store is needed so that nothing loaded under the earlier key can answer the lookup.
    LanguageTextStore noKey(provider());
    EXPECT_EQ(noKey.text(QStringLiteral("90=")), QString());
}

TEST_F(LanguageTextStoreTest, WorkingCopyIsWrittenToThePrivateDirectoryOnly) {
    const QString text = QStringLiteral("1= Token\r\n90=Caption");
    install(languageFileOf(text));
    LanguageTextStore store(provider());
    // The space is part of the key asked for, so it is missing from the result.
    EXPECT_EQ(store.text(QStringLiteral("1= ")), QStringLiteral("Token"));

    const QString workingCopy = home_.privateDirectory() + QStringLiteral("/temp.lng");
    QFile copy(workingCopy);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // Compares only the text's own bytes, 20 characters or 40 bytes here, so zero padding after
    // them would not matter. utf16() is in host byte order, so this matches the UTF-16LE file on
    // little-endian machines.
    EXPECT_EQ(copy.readAll().left(text.size() * 2),
              QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(workingCopy).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LanguageTextStoreTest, NoTextsWhenThePrivateDirectoryIsRefused) {
    install(languageFileOf(QStringLiteral("90=Caption")));
    // Only the parent is made, which leaves the private directory's own name free for the link.
    QDir().mkpath(home_.path() + QStringLiteral("/cache/Norvane"));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), home_.privateDirectory()));

    LanguageTextStore store(provider());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store.text(QStringLiteral("90=")), QString());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Token Manager v1.0"), std::string::npos) << printed;
    // The refusal has to come before the write, or the deciphered text would land in the link's
    // target.
    EXPECT_FALSE(QFile::exists(elsewhere.filePath(QStringLiteral("temp.lng"))));
}

TEST_F(LanguageTextStoreTest, ConcurrentFirstLookupsLoadOnce) {
    install(languageFileOf(QStringLiteral("90=Caption\r\n290=Please wait")));
    LanguageTextStore store(provider());
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    // The threads share one store that nobody has queried yet, so their first lookups can overlap.
    // Each of the 400 lookups must see the finished text, never an empty one from a load still
    // under way.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 50; ++n) {
                if (store.text(QStringLiteral("290=")) == QStringLiteral("Please wait")) {
                    ++right;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(right, 8 * 50);
    EXPECT_EQ(loads_, 1);
}

}  // namespace
