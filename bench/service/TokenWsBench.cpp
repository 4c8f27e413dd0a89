// One getTokenInfo call over TLS to the local reference service, side by side with `curl` posting
// the same envelope to the same service in the same run; then the peak memory of a call that reads
// a 10 MB certification document, beside curl fetching the same answer.
//
// Run: <build>/bin/bench_tokenws [calls]
#include "service/CallFrame.h"
#include "service/TokenWsClient.h"
#include "tests/service/ReferenceServiceProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

const QString kSerial = QStringLiteral("BENCH-TOKEN-0001");
// Ten million bytes, counted in decimal. The service is configured with this size and the child
// compares the received length with it.
constexpr int kDocumentBytes = 10 * 1000 * 1000;

// On Linux ru_maxrss is in kilobytes and is a high-water mark that does not fall when memory is
// freed. For RUSAGE_CHILDREN it is the largest single child already waited for, not a sum.
long peakKilobytes(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Fills in the serial, the token's version and the code computed from the serial and the client's
// id and secret. main later hands the same code to the child process, so the child needs no
// credentials of its own.
TokenWs::TokenWSRequest requestFor(const ReferenceServiceProcess& service) {
    const CallFrameInputs inputs = service.frameInputs(kSerial);
    TokenWs::TokenInfo info;
    info.tokenSn = kSerial;
    info.tokenVersion = tokenModelDescriptor();
    TokenWs::TokenWSRequest request;
    request.tokenInfo = info;
    request.authenticationCode =
        QString::fromLatin1(authenticationCode(kSerial, inputs.clientId, inputs.clientSecret));
    return request;
}

// Runs curl once with a config of requests, each on a fresh TLS connection without session
// reuse, as our client makes them; returns the elapsed milliseconds, or -1.
qint64 runCurl(const QString& config) {
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    curl.start(QStringLiteral("curl"), {QStringLiteral("--config"), config});
    // The wait is ten minutes at most. The "fail" option in the config makes curl turn an HTTP
    // error answer into a non-zero exit code, so such an answer is not timed as a good one.
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
        return -1;
    }
    return timer.elapsed();
}

QString writeCurlConfig(const QTemporaryDir& work, const ReferenceServiceProcess& service,
                        const QString& operation, const QByteArray& envelope, int calls) {
    // The file names come from the operation alone, so a second call for the same operation
    // overwrites the first one's files. A curl run using them must have ended before that; runCurl
    // waits for it.
    const QString body = work.filePath(operation + QStringLiteral(".xml"));
    QFile bodyFile(body);
    bodyFile.open(QIODevice::WriteOnly);
    bodyFile.write(envelope);
    const QString config = work.filePath(operation + QStringLiteral(".curl"));
    QFile configFile(config);
    configFile.open(QIODevice::WriteOnly);
    // Options do not carry over a "next" line, so each request repeats the full block. Two calls
    // give two blocks with one "next" between them.
    for (int i = 0; i < calls; ++i) {
        if (i > 0) {
            configFile.write("next\n");
        }
        // The SOAPAction value is the namespace, "TokenWS/", the operation and "Request", inside
        // quotes that are escaped for the config file. data-binary posts the body file byte for
        // byte. All five values go into one arg call, so a percent sign in one of them is not
        // taken for a placeholder.
        configFile.write(QStringLiteral("url = \"%1\"\ncacert = \"%2\"\nno-sessionid\n"
                                        "silent\nshow-error\nfail\noutput = \"/dev/null\"\n"
                                        "header = \"Content-Type: text/xml; charset=utf-8\"\n"
                                        "header = \"SOAPAction: \\\"%3TokenWS/%4Request\\\"\"\n"
                                        "data-binary = \"@%5\"\n")
                             .arg(service.url(),
                                  ReferenceServiceProcess::pkiFile(QStringLiteral("ca-bundle.pem")),
                                  QString::fromLatin1(ReferenceServiceProcess::kNamespace),
                                  operation, body)
                             .toUtf8());
    }
    // Both files are flushed and closed as they go out of scope here, before curl gets to read
    // them.
    return config;
}

// The child that makes the document call alone, so its peak is the call's own.
int documentCall(const QStringList& arguments) {
    // The arguments are the endpoint, the CA file and the authentication code, in the order in
    // which main passes them after the flag.
    TransportSettings settings;
    settings.endpoint = arguments.value(0);
    settings.serviceNamespace = ReferenceServiceProcess::kNamespace;
    settings.caFile = arguments.value(1);
    TokenWs::TokenWSRequest request;
    request.authenticationCode = arguments.value(2);
    TokenWs::TokenInfo info;
    info.tokenSn = kSerial;
    request.tokenInfo = info;
    // Read after the request is built and right before the call, so the rise from here to the
    // later reading is what the call added to the peak.
    const long before = peakKilobytes(RUSAGE_SELF);
    const CallResult result =
        TokenWsClient::call(settings, ServiceOperation::GetDigitalCertification, request);
    // A missing response or document gives -1, which cannot equal the expected size.
    const qsizetype size = result.response && result.response->digitalCertification
                               ? result.response->digitalCertification->size()
                               : -1;
    // The parent splits this line at its spaces and expects exactly three numbers, so the child
    // must print nothing else to its standard output.
    std::printf("%ld %ld %lld\n", before, peakKilobytes(RUSAGE_SELF), static_cast<long long>(size));
    return result.error == 0 && size == kDocumentBytes ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("TM_BINARY_DIR")) {
        qputenv("TM_BINARY_DIR", TM_BINARY_DIR_DEFAULT);
    }
    if (qEnvironmentVariableIsEmpty("TM_SOURCE_DIR")) {
        qputenv("TM_SOURCE_DIR", TM_SOURCE_DIR_DEFAULT);
    }
    const QStringList arguments = app.arguments().mid(1);
    // The child's branch comes before the service is set up: the child talks to the parent's
    // service and keeps a second one out of its own memory figure.
    if (arguments.value(0) == QStringLiteral("--document-call")) {
        return documentCall(arguments.mid(1));
    }
    const int calls = arguments.isEmpty() ? 40 : arguments.value(0).toInt();

    const QJsonObject token{
        {QStringLiteral("tokenInfo"),
         QJsonObject{{QStringLiteral("stickerContent"), QStringLiteral("Thông báo của CA")},
                     {QStringLiteral("stickerBgrColor"), QStringLiteral("#FF0000")},
                     {QStringLiteral("stickerTextColor"), QStringLiteral("#FFFFFF")},
                     {QStringLiteral("stickerUrl"), QStringLiteral("https://ca.example.vn/")}}},
        {QStringLiteral("digitalCertification"),
         QJsonObject{{QStringLiteral("size"), kDocumentBytes}}}};
    ReferenceServiceProcess service({{QStringLiteral("tokens"), QJsonObject{{kSerial, token}}}});
    if (!service.started()) {
        std::fprintf(stderr, "bench_tokenws: %s\n", qPrintable(service.failure()));
        return 1;
    }
    const TransportSettings settings = service.transport();
    const TokenWs::TokenWSRequest request = requestFor(service);

    // The envelope our client sent is the one curl posts.
    if (TokenWsClient::call(settings, ServiceOperation::GetTokenInfo, request).error != 0) {
        std::fprintf(stderr, "bench_tokenws: the first call failed\n");
        return 1;
    }
    const QByteArray envelope = service.requests().value(0).body();
    QTemporaryDir work;
    // Three curl requests run before the measurement, so neither side is timed on its first
    // contact with the service.
    runCurl(writeCurlConfig(work, service, QStringLiteral("getTokenInfo"), envelope, 3));
    const QString tokenInfoConfig =
        writeCurlConfig(work, service, QStringLiteral("getTokenInfo"), envelope, calls);

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        if (TokenWsClient::call(settings, ServiceOperation::GetTokenInfo, request).error != 0) {
            std::fprintf(stderr, "bench_tokenws: call %d failed\n", i);
            return 1;
        }
    }
    const qint64 ours = timer.elapsed();
    // This time includes the start of the curl process, spread over all calls: a start of 20 ms
    // adds 0.5 ms to each of 40 calls.
    const qint64 curl = runCurl(tokenInfoConfig);
    // Besides the -1 of a failed run this also rejects 0, since the value is a divisor below. With
    // 40 calls, 480 ms for the client and 400 ms for curl print 12.00, 10.00 and a ratio of 1.20.
    if (curl <= 0) {
        std::fprintf(stderr, "bench_tokenws: curl failed\n");
        return 1;
    }
    std::printf("getTokenInfo over TLS, %d calls, fresh connection each:\n", calls);
    std::printf("  client  %8.2f ms/call\n", double(ours) / calls);
    std::printf("  curl    %8.2f ms/call\n", double(curl) / calls);
    std::printf("  ratio   %8.2f (target <= 1.30)\n", double(ours) / double(curl));

    // curl first: the children's peak is then curl's, not our document call's.
    const QByteArray documentEnvelope =
        QByteArray(envelope).replace("getTokenInfo", "getDigitalCertification");
    runCurl(writeCurlConfig(work, service, QStringLiteral("getDigitalCertification"),
                            documentEnvelope, 1));
    const long curlPeak = peakKilobytes(RUSAGE_CHILDREN);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program starts itself again, since a peak read in this process would also contain the
    // calls made so far. The service must stay up until the child has ended.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--document-call"), service.url(), settings.caFile,
                 *request.authenticationCode});
    child.waitForFinished(600000);
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    // A wrong document size shows up here too, through the child's exit code; the count protects
    // the indexing below.
    if (child.exitCode() != 0 || figures.size() != 3) {
        std::fprintf(stderr, "bench_tokenws: the document call failed\n");
        return 1;
    }
    const long before = figures[0].toLong();
    const long peak = figures[1].toLong();
    std::printf("getDigitalCertification of a %d-byte document:\n", kDocumentBytes);
    // The kilobytes are divided by 1024: a peak of 51200 with 20480 before the call prints 50.0,
    // 20.0 and 30.0 MB.
    std::printf("  client peak RSS  %7.1f MB (%.1f MB before the call, %.1f MB for it)\n",
                peak / 1024.0, before / 1024.0, (peak - before) / 1024.0);
    std::printf("  curl peak RSS    %7.1f MB (largest child of this run)\n", curlPeak / 1024.0);
    return 0;
}
