/*
 * Checks verifyDetachedSignature against a table of signatures and files, good and bad. Each case
 * signs the same content, saves it either unchanged or altered, and passes an open descriptor, the
 * signature and a certificate path to the check. An empty result means the signature was accepted;
 * otherwise the result must contain the case's reason. The signatures are made when a case runs,
 * not when the table is built.
 */
#include "crypto/CodeSignature.h"

#include "tests/update/UpdateFixtures.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

namespace {

using UpdateFixtures::pkiFile;
using UpdateFixtures::sign;

// The fixed seed and the static copy make every call return the same bytes, so what is signed and
// what is saved can differ only through onDisk.
QByteArray content() {
    static const QByteArray bytes = [] {
        QByteArray random(300 * 1024, Qt::Uninitialized);
        // fillRange counts 32-bit words: 307200 bytes are 76800 words, with no uninitialised
        // remainder. A new size must stay a multiple of four.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
        return random;
    }();
    return bytes;
}

// A row may stop after the signature; the defaults then mean an unaltered file, the publisher's
// certificate and an expected success.
struct SignatureCase {
    const char* name;
    std::function<QByteArray()> signature;  // of content()
    std::function<QByteArray(QByteArray)> onDisk =
        {};  // the signed bytes as saved; empty: as signed
    const char* publisher = "publisher.pem";
    const char* reason = nullptr;  // null: the signature verifies
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

class DetachedSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(DetachedSignature, IsCheckedAgainstThePublisherAlone) {
    const SignatureCase& c = GetParam();
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("updater")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.onDisk ? c.onDisk(content()) : content());
    // Closing flushes the buffered bytes, so the descriptor opened next sees the whole file.
    file.close();
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The descriptor's own position is not the check's business: it reads from the start and
    // leaves the position where it was.
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);

    const QString result =
        verifyDetachedSignature(fd, c.signature(), pkiFile(QString::fromLatin1(c.publisher)));

    // Seeking by 0 from the current position only reports it; 5 shows that the check put it back.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
    ::close(fd);
    if (c.reason == nullptr) {
        EXPECT_TRUE(result.isEmpty()) << result.toStdString();
    } else {
        EXPECT_TRUE(result.contains(QLatin1String(c.reason))) << result.toStdString();
        // The reason has to fit on one line, whatever detail it carries.
        EXPECT_FALSE(result.contains(QLatin1Char('\n')));
    }
}

QByteArray byPublisher() {
    return sign(content());
}

// Rows without a reason must verify; the others name a fragment of the expected message, so a
// refusal for a different cause fails the test too.
const SignatureCase kSignatures[] = {
    {"ByThePublisher", byPublisher},
    {"WithoutSignedAttributes",
     [] { return sign(content(), {QStringLiteral("publisher")}, {QStringLiteral("-noattr")}); }},
    // The client certificate comes from the same CA: a chain is not enough.
    {"ByAnotherKeyOfTheSameCa",
     [] { return sign(content(), {QStringLiteral("client")}); },
     {},
     "publisher.pem",
     "not signed by the publisher"},
    {"ByThePublisherAndAnother",
     [] {
         // The publisher is one of the two signers, yet the extra one is enough for refusal.
         return sign(content(), {QStringLiteral("publisher"), QStringLiteral("client")});
     },
     {},
     "publisher.pem",
     "exactly one"},
    {"WithAWeakDigest",
     [] {
         return sign(content(), {QStringLiteral("publisher")},
                     {QStringLiteral("-md"), QStringLiteral("sha1")});
     },
     {},
     "publisher.pem",
     "weak"},
    {"CarryingItsContent",
     [] { return sign(content(), {QStringLiteral("publisher")}, {QStringLiteral("-nodetach")}); },
     {},
     "publisher.pem",
     "not a detached"},
    {"TamperedByte", byPublisher,
     [](QByteArray bytes) {
         // Flips the lowest bit of the middle byte, at index 153600, and leaves the length alone,
         // so only a check of the contents can notice.
         bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
         return bytes;
     },
     "publisher.pem", "does not match"},
    {"TruncatedFile", byPublisher, [](QByteArray bytes) { return bytes.left(bytes.size() - 1); },
     "publisher.pem", "does not match"},
    {"EmptyFile", byPublisher, [](QByteArray) { return QByteArray(); }, "publisher.pem",
     "does not match"},
    {"EmptySignature", [] { return QByteArray(); }, {}, "publisher.pem", "empty"},
    {"GarbageSignature",
     [] { return QByteArray("MZ not a signature at all"); },
     {},
     "publisher.pem",
     "not a CMS signature"},
    {"SignatureWithTrailingBytes",
     [] { return byPublisher() + "x"; },
     {},
     "publisher.pem",
     "not a CMS signature"},
    {"MissingPublisherFile", byPublisher, {}, "no-such-publisher.pem", "cannot open"},
    {"PublisherFileNotACertificate", byPublisher, {}, "publisher.key", "not a certificate"},
    {"PublisherCertificateForAnotherUse", byPublisher, {}, "server.pem", "not for code signing"},
};

// The names become part of the test names, so they must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, DetachedSignature, ::testing::ValuesIn(kSignatures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
