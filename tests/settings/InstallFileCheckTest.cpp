/*
 * Checks which files InstallFileCheck::problemWith accepts, judged by owner, mode, type and the
 * links on the way. It returns an empty string for an accepted file and otherwise a reason naming
 * the path at fault. The table test builds a fresh, acceptable install directory for each row,
 * spoils one thing and compares the answer; a second test covers relative links, "..", a link loop
 * and a file used as a directory.
 */
#include "settings/InstallFileCheck.h"

#include "SettingsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

using SettingsTestSupport::writeFile;

// Another account for the cases only root can arrange.
constexpr uid_t kOtherUser = 65534;

int changeMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode);
}

// lchown changes a link itself and not the file it points to, which the row with another user's
// link depends on. Giving a file to another account needs root.
int giveAway(const QString& path) {
    return ::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser);
}

// An install directory with one settings file in it; each case spoils one thing and names what
// the refusal must mention (empty: the file is taken).
TEST(InstallFileCheck, TakesOnlyFilesNobodyElseCanChange) {
    struct Case {
        const char* what;
        // Returns 0 once the change has been made; anything else stops the test, so a failed setup
        // cannot pass for a verdict.
        std::function<int(const QString& dir, const QString& file)> spoil;
        const char* named;  // a part of the path the reason names; null: taken
        bool needsRoot = false;
    };
    // 0602 leaves the group without access and lets others write, so the bit for others is tested
    // apart from the group's. In 01777 the sticky bit keeps users from renaming or deleting
    // entries they do not own, which is why that directory is accepted although everyone can write
    // to it.
    const Case cases[] = {
        {"file and directory of our own", [](auto&, auto&) { return 0; }, nullptr},
        {"file others can only read", [](auto&, auto& f) { return changeMode(f, 0644); }, nullptr},
        {"file its group can write", [](auto&, auto& f) { return changeMode(f, 0664); },
         "settings.ini"},
        {"file everyone can write", [](auto&, auto& f) { return changeMode(f, 0602); },
         "settings.ini"},
        {"directory others can write", [](auto& d, auto&) { return changeMode(d, 0777); },
         "install"},
        {"directory its group can write", [](auto& d, auto&) { return changeMode(d, 0770); },
         "install"},
        {"sticky directory like /tmp", [](auto& d, auto&) { return changeMode(d, 01777); },
         nullptr},
        {"directory in place of the file",
         [](auto&, auto& f) { return QFile::remove(f) && QDir().mkdir(f) ? 0 : -1; },
         "settings.ini"},
        {"no file at all", [](auto&, auto& f) { return QFile::remove(f) ? 0 : -1; },
         "settings.ini"},
        {"link to a file others can write",
         [](auto& d, auto& f) {
             // The target lies beside the install directory, whose own modes stay good, so the
             // reason must name the target.
             const QString target = d + QStringLiteral("/../open.ini");
             return writeFile(target, "x") && changeMode(target, 0666) == 0 && QFile::remove(f) &&
                            QFile::link(target, f)
                        ? 0
                        : -1;
         },
         "open.ini"},
        {"link through a directory others can write",
         [](auto& d, auto& f) {
             // Here the directory in the middle of the link's path is what is open to everyone, so
             // checking only the final file would not be enough.
             const QString open = d + QStringLiteral("/../open");
             return QDir().mkdir(open) && changeMode(open, 0777) == 0 &&
                            writeFile(open + QStringLiteral("/real.ini"), "x") &&
                            QFile::remove(f) && QFile::link(open + QStringLiteral("/real.ini"), f)
                        ? 0
                        : -1;
         },
         "open"},
        {"file of another user", [](auto&, auto& f) { return giveAway(f); }, "settings.ini", true},
        {"directory of another user", [](auto& d, auto&) { return giveAway(d); }, "install", true},
        {"link of another user to our own file",
         [](auto& d, auto& f) {
             // The real file keeps our ownership and only the link changes hands: whoever owns a
             // link can point it elsewhere.
             const QString real = d + QStringLiteral("/real.ini");
             return QFile::rename(f, real) && QFile::link(real, f) && giveAway(f) == 0 ? 0 : -1;
         },
         "settings.ini", true},
    };
    for (const Case& c : cases) {
        // Without root these rows are passed over silently, so an ordinary run does not cover
        // foreign owners.
        if (c.needsRoot && ::geteuid() != 0) {
            continue;
        }
        QTemporaryDir top;
        const QString dir = top.filePath(QStringLiteral("install"));
        const QString file = dir + QStringLiteral("/settings.ini");
        ASSERT_TRUE(writeFile(file, "[General]\n"));
        // Explicit modes give each row the same start, whatever umask the test runs under.
        ASSERT_EQ(changeMode(dir, 0755), 0);
        ASSERT_EQ(changeMode(file, 0600), 0);
        ASSERT_EQ(c.spoil(dir, file), 0) << c.what;

        const QString problem = InstallFileCheck::problemWith(file);
        if (!c.named) {
            EXPECT_TRUE(problem.isEmpty()) << c.what << ": " << problem.toStdString();
        } else {
            EXPECT_TRUE(problem.contains(QLatin1String(c.named)))
                << c.what << ": " << problem.toStdString();
        }
    }
}

TEST(InstallFileCheck, FollowsRelativeNamesAndLinksAsTheSystemDoes) {
    QTemporaryDir top;
    ASSERT_TRUE(writeFile(top.filePath(QStringLiteral("a/settings.ini")), "x"));
    ASSERT_TRUE(QDir().mkpath(top.filePath(QStringLiteral("b"))));
    // The link's text "../a" counts from the directory holding the link, b, so b/link/settings.ini
    // leads to a/settings.ini.
    ASSERT_TRUE(QFile::link(QStringLiteral("../a"), top.filePath(QStringLiteral("b/link"))));
    EXPECT_EQ(InstallFileCheck::problemWith(top.filePath(QStringLiteral("b/link/settings.ini"))),
              QString());
    EXPECT_EQ(InstallFileCheck::problemWith(top.filePath(QStringLiteral("b/../a/settings.ini"))),
              QString());

    // A link to itself has to end in a reason instead of being followed forever.
    ASSERT_TRUE(QFile::link(QStringLiteral("loop"), top.filePath(QStringLiteral("loop"))));
    EXPECT_FALSE(InstallFileCheck::problemWith(top.filePath(QStringLiteral("loop"))).isEmpty());
    EXPECT_FALSE(
        InstallFileCheck::problemWith(top.filePath(QStringLiteral("a/settings.ini/x"))).isEmpty());
}

}  // namespace
