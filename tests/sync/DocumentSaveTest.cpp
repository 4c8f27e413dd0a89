// Saving the certification document where the holder chose: the ".pdf" rule, and a save that
// cannot be completed leaves nothing behind and keeps the file it would have replaced.
#include "sync/CertificationDocument.h"
#include "tests/app/FakeTexts.h"
#include "tests/support/ScriptedDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

// QStringLiteral builds the string at compile time, so S takes only string literals, not
// variables.
#define S(text) QStringLiteral(text)

// Only the end of the file name counts: the dot in the folder "an.v2" is no extension, and
// "document.pdf.txt" ends in "txt", so it gets ".pdf" as well.
TEST(DocumentSaveTest, PdfExtensionIsAddedUnlessTheNameEndsInExactlyPdf) {
    const struct {
        const char* chosen;
        const char* saved;
    } cases[] = {
        {"/home/an/document", "/home/an/document.pdf"},
        {"/home/an/document.pdf", "/home/an/document.pdf"},
        {"/home/an/document.PDF", "/home/an/document.PDF.pdf"},  // the comparison is exact
        {"/home/an/document.pdf.txt", "/home/an/document.pdf.txt.pdf"},
        {"/home/an.v2/document", "/home/an.v2/document.pdf"},
        {"document.", "document..pdf"},
        {".pdf", ".pdf.pdf"},  // a "." only at the first character is no extension
        {"a.pdf", "a.pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CertificationDocument::withPdfExtension(QString::fromUtf8(c.chosen)),
                  QString::fromUtf8(c.saved));
    }
}

// Root writes anywhere; without this capability it keeps to the permission bits like any user.
void keepToPermissionBits() {
    // Other users are already held to the permission bits, so there is nothing to drop.
    if (::geteuid() != 0) {
        return;
    }
    // Version 3 describes 64 capabilities in two 32-bit words, hence data[2]; pid 0 means the
    // calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    // The current sets are read first so that only this bit changes. CAP_DAC_OVERRIDE is 1, so
    // this clears bit 1 of word 0. Nothing turns it on again, so later tests on this thread run
    // without it too.
    data[CAP_DAC_OVERRIDE / 32].effective &= ~(1u << (CAP_DAC_OVERRIDE % 32));
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

// Each test gets a new temporary folder and new dialogs, so files and queued answers do not carry
// over from one test to the next.
class DocumentSave : public ::testing::Test {
protected:
    QStringList folderContents() const {
        // Hidden and system entries are listed too, so a leftover temporary file with a leading
        // dot would also be noticed.
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    QByteArray read(const QString& name) const {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // 9 + 204800 = 204809 bytes.
    const QByteArray document = "%PDF-1.4\n" + QByteArray(200 * 1024, 'x');
    QTemporaryDir folder;
    ScriptedDialogs dialogs;
};

TEST_F(DocumentSave, AReadOnlyFolderIsReportedAndLeftEmpty) {
    keepToPermissionBits();
    // 0555 takes away the right to create files in the folder. The mode goes back to 0755 right
    // after the save, so that the temporary folder can be cleaned up.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0555), 0);
    dialogs.queueFileName(folder.filePath(S("document")));

    CertificationDocument::save(dialogs, fakeText, document, {});
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);

    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages()[0].text, S("T930"));  // the fake text has no field for the name
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Error);
    EXPECT_TRUE(folderContents().isEmpty()) << folderContents().join(u' ').toStdString();
}

TEST_F(DocumentSave, AFullDiskIsReportedAndTheFileItWouldReplaceIsKept) {
    {
        QFile good(folder.filePath(S("document.pdf")));
        ASSERT_TRUE(good.open(QIODevice::WriteOnly));
        good.write("%PDF-1.4 the good one");
    }
    dialogs.queueFileName(folder.filePath(S("document.pdf")));
    // The disk takes part of the first write and nothing after it.
    int writes = 0;
    // Stands in for write(): the first call really writes half of what it is given, which is a
    // valid short write, and later calls fail with ENOSPC. The counter is captured by reference so
    // the test can read it after the save.
    const auto fillsUp = [&writes](int fd, const char* data, std::size_t size) -> ssize_t {
        if (writes++ == 0) {
            return ::write(fd, data, size / 2);
        }
        errno = ENOSPC;
        return -1;
    };

    CertificationDocument::save(dialogs, fakeText, document, {}, fillsUp);

    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages()[0].text, S("T931"));
    // At least two calls show that the save went on after the short write and met the error,
    // rather than taking the half as complete.
    EXPECT_GE(writes, 2);
    // A partly written temporary file would show up here as a second name.
    EXPECT_EQ(folderContents(), QStringList({S("document.pdf")}));
    EXPECT_EQ(read(S("document.pdf")), QByteArray("%PDF-1.4 the good one"));
}

TEST_F(DocumentSave, ACancelledDialogOrStopWritesNothingAndSaysNothing) {
    // The queue is empty, so the dialog returns an empty name.
    CertificationDocument::save(dialogs, fakeText, document, {});  // no name: cancelled
    std::stop_source stopped;
    stopped.request_stop();
    dialogs.queueFileName(folder.filePath(S("document")));
    // A name is queued this time, so only the stop requested beforehand can keep the file from
    // being written.
    CertificationDocument::save(dialogs, fakeText, document, stopped.get_token());

    // The dialog is opened in both cases, even with the stop already requested.
    EXPECT_EQ(dialogs.fileDialogs().size(), 2);
    EXPECT_TRUE(dialogs.messages().isEmpty());
    EXPECT_TRUE(folderContents().isEmpty());
}

TEST_F(DocumentSave, AnEmptyDocumentIsAnEmptyFile) {
    dialogs.queueFileName(folder.filePath(S("empty.pdf")));
    CertificationDocument::save(dialogs, fakeText, QByteArray(), {});
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_EQ(dialogs.messages()[0].text, S("T275"));
    // This check proves that the file exists; the size alone would not, since QFileInfo also gives
    // 0 for a missing file.
    EXPECT_EQ(folderContents(), QStringList({S("empty.pdf")}));
    EXPECT_EQ(QFileInfo(folder.filePath(S("empty.pdf"))).size(), 0);
}

}  // namespace
