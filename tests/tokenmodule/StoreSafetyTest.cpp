// A store that is not what the module and tokensim wrote: files that are not plain files, a
// token in two readers, folders others may write to. Nothing hangs, nothing of it is used, and
// standard error says why.
#include "testbed/token-module/store/SlotTable.h"
#include "testbed/token-module/store/StoreFile.h"
#include "tests/tokenmodule/ModuleFixture.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace tokenmoduletest {
namespace {

namespace fs = std::filesystem;

// Replaces parts of a working store with things the module should refuse: folders, links, pipes,
// oversized files, a doubled serial and loose permissions. The usual course is to start with a
// good token, spoil one thing, restart the module under captured standard error, and check both
// the token count and the reason given. `tokensim` then has to report the same trouble from its
// own process. Afterwards the store is repaired, and in most tests the token must show again
// without another restart.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Opening a FIFO for writing waits for a reader, so the tests remove a FIFO before they write a
// plain file in its place.
void writeFile(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class StoreSafetyTest : public ModuleTest {
protected:
    // The module started afresh, so what it reports is its first look at the store.
    void restartModule() {
        // A fault is reported once and not at every look, so without a restart a later case in a
        // loop might find no message to check.
        p11_->C_Finalize(nullptr);
        ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    }
    CK_ULONG tokensPresent() {
        // Starts at a number no test expects, so a call that leaves the count alone is noticed.
        CK_ULONG count = 99;
        EXPECT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        return count;
    }
};

// `make` is given a path where nothing exists any more and the text of the good token file.
// `message` has to appear in the module's report and in the output of `tokensim`.
struct OddFile {
    const char* name;
    std::function<void(const fs::path& file, const std::string& good)> make;
    const char* message;
};

TEST_F(StoreSafetyTest, TokenFileThatIsNoPlainFileLeavesTheTokenAbsentAndIsReported) {
    startWithToken();
    const fs::path file = store_.path() / "tokens" / kSerial;
    const std::string good = readFile(file);
    // The link leads to an intact copy and the large file begins with the good text, so the kind
    // or size of the file is the reason for refusal. The large file is 16777217 bytes, one over
    // the limit. The FIFO has no writer, so a plain blocking open for reading would hang.
    const OddFile cases[] = {
        {"directory", [](const fs::path& f, const std::string&) { fs::create_directory(f); },
         "is not a regular file"},
        {"symbolic link",
         [this](const fs::path& f, const std::string& content) {
             writeFile(store_.path() / "elsewhere", content);
             fs::create_symlink(store_.path() / "elsewhere", f);
         },
         "is a symbolic link"},
        {"over 16 MB",
         [](const fs::path& f, const std::string& content) {
             writeFile(f, content);
             fs::resize_file(f, 16 * 1024 * 1024 + 1);
         },
         "is larger than 16777216 bytes"},
        {"FIFO", [](const fs::path& f, const std::string&) { ::mkfifo(f.c_str(), 0600); },
         "is not a regular file"},
    };
    for (const OddFile& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        c.make(file, good);

        testing::internal::CaptureStderr();
        restartModule();
        EXPECT_EQ(tokensPresent(), 0u);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(messages, c.message)) << messages;
        EXPECT_TRUE(contains(messages, "the token counts as absent")) << messages;
        EXPECT_TRUE(contains(tokensim(store_, {"list"}).output, c.message));

        // `remove_all` handles the directory case like the others, and for the link it removes the
        // link and not its target.
        fs::remove_all(file);
        writeFile(file, good);
        // No restart here: the running module must notice the good file by itself.
        EXPECT_EQ(tokensPresent(), 1u);
    }
}

TEST_F(StoreSafetyTest, FifoInPlaceOfAStoreFileIsRefusedWithoutWaiting) {
    startWithToken();
    const std::string readers = readFile(store_.path() / "readers");
    // `tokensSeen` tells the two files apart. Without a usable readers file no token is present,
    // while an unusable fault plan leaves the token visible.
    struct FifoCase {
        const char* file;
        CK_ULONG tokensSeen;
        std::vector<std::string> tokensimCall;
    };
    const FifoCase cases[] = {
        {"readers", 0, {"list"}},
        {"faults", 1, {"faults"}},
    };
    for (const FifoCase& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = store_.path() / c.file;
        // The faults file may not exist yet; `remove` then just returns false, and the FIFO can be
        // made either way.
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);

        testing::internal::CaptureStderr();
        restartModule();
        EXPECT_EQ(tokensPresent(), c.tokensSeen);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(messages, file.string() + " is not a regular file")) << messages;
        EXPECT_TRUE(contains(tokensim(store_, c.tokensimCall).output,
                             file.string() + " is not a regular file"));

        // The FIFO goes first, because in the readers case the next line writes to the same path
        // and would otherwise wait for a reader.
        fs::remove(file);
        writeFile(store_.path() / "readers", readers);
    }
}

TEST_F(StoreSafetyTest, TokenInTwoReadersShowsInTheFirstOnly) {
    startWithToken();
    simtoken::SlotTable table;
    // Each reader gets its own insertion number and the last one matches the highest, so the
    // repeated serial is what stands out in this table.
    table.readers[0] = {kSerial, 1};
    table.readers[1] = {kSerial, 2};
    table.lastInsertion = 2;
    std::string error;
    ASSERT_TRUE(simtoken::writeStoreFile(store_.path() / "readers", table.format(), error));

    testing::internal::CaptureStderr();
    // Both entries start at 9 and there is room for two, so a second listing of the token would
    // fit and be counted.
    CK_SLOT_ID slots[2] = {9, 9};
    CK_ULONG count = 2;
    ASSERT_EQ(p11_->C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    const std::string messages = testing::internal::GetCapturedStderr();

    ASSERT_EQ(count, 1u);
    EXPECT_EQ(slots[0], 0u);
    EXPECT_TRUE(
        contains(messages, "token TOKEN0001 is in reader 0 already; reader 1 counts as empty"))
        << messages;
    // `tokensim` must settle the conflict the same way and show the second reader as empty.
    EXPECT_TRUE(contains(tokensim(store_, {"list"}).output, "  1: (empty)"));
}

TEST_F(StoreSafetyTest, StoreFoldersOthersMayWriteToAreRefused) {
    startWithToken();
    struct FolderCase {
        const char* folder;
        fs::perms mode;
    };
    // Group and others are tried separately on the store folder itself. The third case gives the
    // group write access without read access on the inner folder, so the write bit there is enough
    // for a refusal.
    const FolderCase cases[] = {
        {".", fs::perms::owner_all | fs::perms::group_all},
        {".", fs::perms::owner_all | fs::perms::others_all},
        {"tokens", fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec},
    };
    for (const FolderCase& c : cases) {
        const fs::path folder = store_.path() / c.folder;
        SCOPED_TRACE(folder.string());
        fs::permissions(folder, c.mode);

        testing::internal::CaptureStderr();
        restartModule();
        EXPECT_EQ(tokensPresent(), 0u);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(messages, "is writable by group or others")) << messages;
        // Writing is refused as well as reading: creating another token must fail with the same
        // reason.
        const CommandResult create = tokensim(
            store_, {"create", "TOKEN0002", "--label", "x", "--pin", "1234", "--so-pin", "1234"});
        EXPECT_EQ(create.status, 1);
        EXPECT_TRUE(contains(create.output, "is writable by group or others")) << create.output;

        // Owner-only access is restored before the next case, so each one starts from a store that
        // is accepted and its message belongs to its own folder.
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(tokensPresent(), 1u) << "a repaired store is seen at the next look";
    }
}

}  // namespace
}  // namespace tokenmoduletest
