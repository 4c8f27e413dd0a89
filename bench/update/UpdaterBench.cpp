// Times downloadUpdater (streamed download and signature check) of a 50 MB signed updater from the
// local download area, side by side with `curl -o` of the same file followed by
// `openssl cms -verify` of it, in alternating rounds; prints the medians, their ratio and how much
// this process's resident memory grew during a download.
#include "bench/BenchTiming.h"
#include "tests/testbed/TestbedTools.h"
#include "update/UpdaterFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using BenchTiming::Clock;
using BenchTiming::median;
using BenchTiming::millisecondsOf;

const QString kName = QStringLiteral("norvane_dov11_v1_mgr_update.exe");
constexpr qsizetype kUpdaterBytes = 50 * 1024 * 1024;

// A line of /proc/self/status such as "VmHWM:", in kilobytes.
qint64 statusKilobytes(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // Read whole: a /proc file has no size, so QFile would see its end at once.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (qEnvironmentVariableIsEmpty("TM_SOURCE_DIR")) {
        qputenv("TM_SOURCE_DIR", TM_SOURCE_DIR_DEFAULT);
    }
    if (qEnvironmentVariableIsEmpty("TM_BINARY_DIR")) {
        qputenv("TM_BINARY_DIR", TM_BINARY_DIR_DEFAULT);
    }
    const QString source = qEnvironmentVariable("TM_SOURCE_DIR");
    const QString pki = sharedTestPki();
    QTemporaryDir area;
    QTemporaryDir work;
    if (pki.isEmpty() || !area.isValid() || !work.isValid()) {
        std::fprintf(stderr, "bench_update: no test PKI or no temporary directory\n");
        return 1;
    }

    // A random updater, published as the publisher publishes one.
    const QString random = work.filePath(QStringLiteral("random.bin"));
    {
        // Written in pieces: a 50 MB buffer here would raise the peak the figures below compare.
        QFile file(random);
        QByteArray piece(1024 * 1024, Qt::Uninitialized);
        bool written = file.open(QIODevice::WriteOnly);
        for (qsizetype done = 0; written && done < kUpdaterBytes; done += piece.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(piece.data()),
                                                  piece.size() / 4);
            written = file.write(piece) == piece.size();
        }
        if (!written) {
            std::fprintf(stderr, "bench_update: cannot write %s\n", qPrintable(random));
            return 1;
        }
    }
    if (!run(source + QStringLiteral("/testbed/updater/publish-update"),
             {area.path(), QStringLiteral("1.0.24.0"), random, pki})) {
        std::fprintf(stderr, "bench_update: publish-update failed\n");
        return 1;
    }

    QProcess server;
    server.start(source + QStringLiteral("/testbed/download-area/serve"),
                 {QStringLiteral("--root"), area.path(), QStringLiteral("--pki"), pki,
                  QStringLiteral("--lifetime"), QStringLiteral("3600"), QStringLiteral("--quiet")});
    while (!server.canReadLine() && server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(60000);
    }
    const int port = server.canReadLine() ? server.readLine().trimmed().toInt() : 0;
    if (port <= 0) {
        std::fprintf(stderr, "bench_update: the download area did not start\n");
        return 1;
    }
    const QString base = QStringLiteral("https://127.0.0.1:%1/download/tokenV1/").arg(port);
    const QString caBundle = pki + QStringLiteral("/ca-bundle.pem");
    const QString publisher = pki + QStringLiteral("/publisher.pem");

    const QDir ourDirectory(work.filePath(QStringLiteral("ours")));
    QDir().mkpath(ourDirectory.path());
    QFile::setPermissions(ourDirectory.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    UpdaterSource updater;
    updater.url = base + kName;
    updater.extraCaFile = caBundle;
    updater.publisherCertificateFile = publisher;
    updater.directory = ourDirectory.path();
    const auto ours = [&] { return downloadUpdater(updater).updater.has_value(); };

    const QString peerFile = work.filePath(QStringLiteral("peer.exe"));
    const QString peerSignature = work.filePath(QStringLiteral("peer.exe.sig"));
    const auto peer = [&] {
        return run(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("--cacert"), caBundle,
                    QStringLiteral("-o"), peerFile, base + kName}) &&
               run(QStringLiteral("openssl"),
                   {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"),
                    QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                    peerSignature, QStringLiteral("-content"), peerFile,
                    QStringLiteral("-certfile"), publisher, QStringLiteral("-noverify"),
                    QStringLiteral("-out"), QProcess::nullDevice()});
    };
    // The peer's signature is fetched once, outside the timing, as curl would fetch it apart.
    bool ok = run(QStringLiteral("curl"),
                  {QStringLiteral("-s"), QStringLiteral("--cacert"), caBundle, QStringLiteral("-o"),
                   peerSignature, base + kName + QStringLiteral(".sig")});

    // A small download first loads libcurl and TLS, so the memory figures below show the
    // download itself.
    UpdaterSource small = updater;
    small.url = base + QStringLiteral("VerIns.ini");
    downloadUpdater(small);
    // Starts the peak (VmHWM) afresh from the resident size now.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly)) {
        clearRefs.write("5");
    }
    const qint64 residentBefore = statusKilobytes("VmRSS:");
    const qint64 peakBefore = statusKilobytes("VmHWM:");
    millisecondsOf(ours, ok);
    const qint64 residentAfter = statusKilobytes("VmRSS:");
    const qint64 peakAfter = statusKilobytes("VmHWM:");
    millisecondsOf(peer, ok);

    std::vector<double> oursMs;
    std::vector<double> peerMs;
    for (int round = 0; round < rounds; ++round) {
        oursMs.push_back(millisecondsOf(ours, ok));
        peerMs.push_back(millisecondsOf(peer, ok));
    }
    server.kill();
    server.waitForFinished();
    if (!ok) {
        std::fprintf(stderr, "bench_update: a download or a check failed\n");
        return 1;
    }

    std::printf("50 MB signed updater from the local download area, median of %d rounds\n", rounds);
    std::printf("  downloadUpdater (download + verify)   %9.1f ms\n", median(oursMs));
    std::printf("  curl -o + openssl cms -verify         %9.1f ms\n", median(peerMs));
    std::printf("ratio ours / curl+openssl: %.2f (target <= 1.20)\n",
                median(oursMs) / median(peerMs));
    std::printf(
        "resident memory during a download: peak +%lld KB, after +%lld KB (target < 10 MB)\n",
        peakAfter - peakBefore, residentAfter - residentBefore);
    return 0;
}
