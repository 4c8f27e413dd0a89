/*
 * Runs HttpDownload::get against a local DownloadArea server and checks what reaches the caller's
 * sink and progress callbacks. Each test starts its own server, takes a basic request from
 * requestFor and adds the cap, the callbacks or the headers-only flag. The callbacks write to
 * locals captured by reference, and the expectations on those locals come after get has returned.
 */
#include "platform/HttpDownload.h"

#include "tests/config/DownloadArea.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// A macro and not a function: ASSERT_TRUE returns from the function it stands in, so it has to
// expand in the test body to end the test.
#define ASSERT_STARTED(area) ASSERT_TRUE((area).started()) << (area).failure().toStdString()

const QString kName = QStringLiteral("file.bin");

HttpRequest requestFor(const DownloadArea& area) {
    HttpRequest request;
    request.url = area.downloadBase() + kName;
    request.extraCaFile = DownloadArea::caBundle();
    return request;
}

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // fillRange counts 32-bit words, so size must be a multiple of 4 or the last bytes stay
    // uninitialised. 600 * 1024 = 614400 bytes make 153600 words.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

TEST(StreamedDownload, BodyGoesToTheSinkInPiecesWithProgress) {
    DownloadArea area;
    ASSERT_STARTED(area);
    const QByteArray content = randomBytes(600 * 1024);
    area.putFile(kName, content);
    HttpRequest request = requestFor(area);
    // The cap equals the content's size, so a body of exactly maxBytes has to pass.
    request.maxBytes = content.size();
    QByteArray sunk;
    int pieces = 0;
    request.sink = [&](const char* data, qsizetype size) {
        sunk.append(data, size);
        ++pieces;
        return true;
    };
    QList<qint64> received;
    request.progress = [&](qint64 bytes, qint64 expected) {
        EXPECT_EQ(expected, content.size());
        received.append(bytes);
    };

    const HttpResponse response = HttpDownload::get(request);

    ASSERT_TRUE(response.answered) << response.error.toStdString();
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_EQ(response.contentLength, content.size());
    EXPECT_TRUE(sunk == content);
    EXPECT_GT(pieces, 1);
    ASSERT_FALSE(received.isEmpty());
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    // is_sorted allows equal neighbours; finding no equal pair as well makes the counts strictly
    // rising.
    EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end());
    EXPECT_EQ(received.last(), content.size());
}

TEST(StreamedDownload, SinkRefusingEndsTheExchangeAsAFailure) {
    DownloadArea area;
    ASSERT_STARTED(area);
    area.putFile(kName, randomBytes(600 * 1024));
    HttpRequest request = requestFor(area);
    request.maxBytes = 1 << 20;
    int calls = 0;
    // Accepts the first piece (1 < 2) and refuses the second (2 < 2 is false). A count of exactly
    // 2 afterwards shows that nothing more is offered once the sink has refused.
    request.sink = [&](const char*, qsizetype) { return ++calls < 2; };

    const HttpResponse response = HttpDownload::get(request);

    EXPECT_FALSE(response.answered);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(response.error, QStringLiteral("the download could not be saved"));
}

// The server sends no length: the cap must stop the sink's stream all the same.
TEST(StreamedDownload, CapHoldsForTheSinkWithoutAnnouncedLength) {
    DownloadArea area({QStringLiteral("--mode"), QStringLiteral("endless")});
    ASSERT_STARTED(area);
    HttpRequest request = requestFor(area);
    request.maxBytes = 100 * 1024;
    qint64 sunk = 0;
    request.sink = [&](const char*, qsizetype size) {
        sunk += size;
        return true;
    };
    qint64 lastExpected = 0;
    request.progress = [&](qint64, qint64 expected) { lastExpected = expected; };

    const HttpResponse response = HttpDownload::get(request);

    EXPECT_FALSE(response.answered);
    EXPECT_TRUE(response.error.contains(QLatin1String("larger than")))
        << response.error.toStdString();
    EXPECT_LE(sunk, request.maxBytes);
    // Progress reports -1 as the expected size when the server announced none.
    EXPECT_EQ(lastExpected, -1);
}

TEST(StreamedDownload, HeadersOnlyTellsTheAnnouncedLength) {
    DownloadArea area;
    ASSERT_STARTED(area);
    area.putFile(kName, QByteArray(12345, 'x'));
    HttpRequest request = requestFor(area);
    request.headersOnly = true;

    const HttpResponse response = HttpDownload::get(request);

    ASSERT_TRUE(response.answered) << response.error.toStdString();
    EXPECT_EQ(response.contentLength, 12345);
}

}  // namespace
