/*
 * Checks the rules under which PrivateDirectory creates, accepts or refuses the per-user
 * directory, and reads and replaces files in it. Each test gets a fresh home through the fixture,
 * plants something at the directory's or a file's name with plain system calls, then calls path(),
 * writeFile() or readFile(). Results are verified by helpers that go around PrivateDirectory, so
 * its own checks cannot hide a wrong mode or content. Cases with foreign owners need root.
 */
#include "platform/PrivateDirectory.h"

#include "SettingsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using SettingsTestSupport::TemporaryHome;
using SettingsTestSupport::writeFile;

// Uses lstat so that a link reports its own mode, not its target's. The mask keeps the sticky bit,
// which the 01777 row compares, and 0 stands for a path that cannot be examined.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

// Reads without the checks of PrivateDirectory::readFile; a file that cannot be opened looks the
// same as an empty one.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PrivateDirectoryTest : public ::testing::Test {
protected:
    QString dir() const { return home_.privateDirectory(); }
    // Stops one level above the private directory, so a test can put a link or file at that name
    // itself.
    void makeParent() {
        ASSERT_TRUE(QDir().mkpath(home_.path() + QStringLiteral("/cache/Norvane")));
    }

    TemporaryHome home_;
};

TEST_F(PrivateDirectoryTest, IsCreatedForTheUserAlone) {
    const auto path = PrivateDirectory::path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir());
    EXPECT_EQ(modeOf(dir()), 0700u);
}

// Others who could write to the directory could have planted any file in it; others who could
// only read it planted nothing.
TEST_F(PrivateDirectoryTest, DirectoryOthersCouldWriteIsRefusedOneTheyCouldReadIsClosed) {
    // A write bit for group or others decides: 0702 is refused, while 0704 is accepted and
    // tightened to 0700. The sticky bit of 01777 does not make a writable directory acceptable.
    const struct {
        mode_t mode;
        bool refused;
    } cases[] = {{0777, true},  {0770, true},  {0702, true}, {01777, true},
                 {0755, false}, {0750, false}, {0704, false}};
    // Creates both the directory and the file, so a refused read below is due to the mode and not
    // to a missing file.
    ASSERT_TRUE(PrivateDirectory::writeFile(QStringLiteral("temp.lng"), "planted"));
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(QFile::encodeName(dir()).constData(), c.mode), 0);
        QString error;
        // readFile is the first call after chmod, so it has to detect the bad mode by itself
        // instead of relying on an earlier path().
        const auto read = PrivateDirectory::readFile(QStringLiteral("temp.lng"), 100, &error);
        EXPECT_EQ(!read, c.refused) << std::oct << c.mode;
        EXPECT_EQ(!PrivateDirectory::path(), c.refused) << std::oct << c.mode;
        EXPECT_EQ(!PrivateDirectory::writeFile(QStringLiteral("other"), "x"), c.refused)
            << std::oct << c.mode;
        if (c.refused) {
            EXPECT_TRUE(error.contains(QStringLiteral("others can write"))) << error.toStdString();
            // A refused directory keeps its mode; it is not quietly repaired, since its content
            // may already be foreign.
            EXPECT_EQ(modeOf(dir()), c.mode) << "left for the holder to look at";
        } else {
            EXPECT_EQ(modeOf(dir()), 0700u) << std::oct << c.mode;
        }
    }
}

TEST_F(PrivateDirectoryTest, LinkOrFileInItsPlaceIsRefused) {
    makeParent();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir()));
    QString error;
    EXPECT_FALSE(PrivateDirectory::path(&error));
    EXPECT_TRUE(error.contains(dir())) << error.toStdString();
    EXPECT_FALSE(PrivateDirectory::writeFile(QStringLiteral("x"), "data"));
    // Empty means that the refused write did not go through the link either.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());

    // Removes the link itself, which frees the name for the regular file.
    ASSERT_TRUE(QFile::remove(dir()));
    ASSERT_TRUE(writeFile(dir(), "not a directory"));
    EXPECT_FALSE(PrivateDirectory::path());
}

TEST_F(PrivateDirectoryTest, DirectoryOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a directory to another user";
    }
    // Made directly rather than through PrivateDirectory, then given away, so only the owner is
    // wrong when path() looks at it.
    ASSERT_TRUE(QDir().mkpath(dir()));
    ASSERT_EQ(::chown(QFile::encodeName(dir()).constData(), 65534, 65534), 0);
    QString error;
    EXPECT_FALSE(PrivateDirectory::path(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("another user"))) << error.toStdString();
}

TEST_F(PrivateDirectoryTest, WriteFileReplacesTheWholeFileForTheUserOnly) {
    ASSERT_TRUE(PrivateDirectory::writeFile(QStringLiteral("state.ini"), "first content"));
    // Shorter than the first content on purpose: writing over the old bytes without truncating
    // would leave "secondcontent".
    ASSERT_TRUE(PrivateDirectory::writeFile(QStringLiteral("state.ini"), "second"));
    const QString file = dir() + QStringLiteral("/state.ini");
    EXPECT_EQ(contentOf(file), QByteArrayLiteral("second"));
    EXPECT_EQ(modeOf(file), 0600u);
    // Hidden entries are listed too, so a leftover temporary file with a dot name would also be
    // noticed.
    EXPECT_EQ(QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("state.ini")})
        << "no temporary file is left behind";
    EXPECT_EQ(PrivateDirectory::readFile(QStringLiteral("state.ini"), 100),
              std::optional<QByteArray>("second"));
}

TEST_F(PrivateDirectoryTest, LinkAtTheTargetNameIsReplacedNotFollowed) {
    // Makes the directory first, so the link below has a place to stand.
    ASSERT_TRUE(PrivateDirectory::path());
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(writeFile(victim, "keep me"));
    ASSERT_TRUE(QFile::link(victim, dir() + QStringLiteral("/temp.lng")));

    EXPECT_FALSE(PrivateDirectory::readFile(QStringLiteral("temp.lng"), 100));
    // Reading refuses the link, but writing succeeds by replacing the link itself, so the victim
    // outside keeps its content.
    ASSERT_TRUE(PrivateDirectory::writeFile(QStringLiteral("temp.lng"), "new"));
    EXPECT_EQ(contentOf(victim), QByteArrayLiteral("keep me"));
    EXPECT_EQ(PrivateDirectory::readFile(QStringLiteral("temp.lng"), 100),
              std::optional<QByteArray>("new"));
}

TEST_F(PrivateDirectoryTest, ReadsBackOnlyFilesOfTheUserWithOneName) {
    ASSERT_TRUE(PrivateDirectory::writeFile(QStringLiteral("temp.lng"), "ours"));
    const QByteArray file = QFile::encodeName(dir() + QStringLiteral("/temp.lng"));
    const QByteArray second = QFile::encodeName(dir() + QStringLiteral("/second"));
    // A hard link gives the file a second name, through which it could be changed from elsewhere.
    // readFile refuses it until the unlink below brings it back to one name.
    ASSERT_EQ(::link(file.constData(), second.constData()), 0);
    QString error;
    EXPECT_FALSE(PrivateDirectory::readFile(QStringLiteral("temp.lng"), 100, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("other names"))) << error.toStdString();
    ASSERT_EQ(::unlink(second.constData()), 0);
    EXPECT_TRUE(PrivateDirectory::readFile(QStringLiteral("temp.lng"), 100));

    if (::geteuid() == 0) {
        // The directory still belongs to the user here, so the refusal must come from checking the
        // file's own owner.
        ASSERT_EQ(::chown(file.constData(), 65534, 65534), 0);
        EXPECT_FALSE(PrivateDirectory::readFile(QStringLiteral("temp.lng"), 100, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("another user"))) << error.toStdString();
    }
}

TEST_F(PrivateDirectoryTest, RefusesNamesOutsideTheDirectoryAndFilesItCannotTake) {
    for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_FALSE(PrivateDirectory::writeFile(QString::fromLatin1(name), "x")) << name;
        EXPECT_FALSE(PrivateDirectory::readFile(QString::fromLatin1(name), 10)) << name;
    }
    // The place where "../escape" would have landed, one level above the private directory.
    EXPECT_FALSE(QFile::exists(home_.path() + QStringLiteral("/cache/Norvane/escape")));

    // One byte more than the limit passed to readFile: an oversized file is refused, not cut to
    // 100 bytes.
    ASSERT_TRUE(PrivateDirectory::writeFile(QStringLiteral("big"), QByteArray(101, 'b')));
    EXPECT_FALSE(PrivateDirectory::readFile(QStringLiteral("big"), 100));
    EXPECT_FALSE(PrivateDirectory::readFile(QStringLiteral("absent"), 100));
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang the test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir() + QStringLiteral("/fifo")).constData(), 0600), 0);
    EXPECT_FALSE(PrivateDirectory::readFile(QStringLiteral("fifo"), 100)) << "and does not hang";
}

}  // namespace
