// Times one revocation check by checkCertificateStatus and one by the `openssl ocsp` client, both
// against the same local responder, in alternating rounds, and prints the medians and their ratio.
// The client runs as a process of its own; its start-up cost is measured apart (the same command
// that only writes the request) so the exchange itself can be compared too.
#include "bench/BenchTiming.h"
#include "tests/testbed/OcspResponder.h"
#include "tests/testbed/TestbedTools.h"
#include "token/Ocsp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using BenchTiming::Clock;
using BenchTiming::median;
using BenchTiming::millisecondsOf;

// Runs a program with its output thrown away; true when it exits with 0.
bool runQuietly(const QList<QByteArray>& arguments) {
    // The pointers lead into the byte arrays of arguments, which must outlive the spawn; the
    // const_cast is there because posix_spawnp takes an array of char* elements.
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.constData()));
    }
    // posix_spawnp finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: pid holds a child's number after a successful spawn, so waitpid comes
    // behind that test. Waiting makes the measured time span the child's whole run and also reaps
    // it. A child ended by a signal counts as a failure.
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument 40 rounds run; a number below 3, or text that atoi reads as 0, gives 3.
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
    if (qEnvironmentVariableIsEmpty("TM_SOURCE_DIR")) {
        qputenv("TM_SOURCE_DIR", TM_SOURCE_DIR_DEFAULT);
    }
    if (qEnvironmentVariableIsEmpty("TM_BINARY_DIR")) {
        qputenv("TM_BINARY_DIR", TM_BINARY_DIR_DEFAULT);
    }
    const QString pki = sharedTestPki();
    QTemporaryDir work;
    if (pki.isEmpty() || !work.isValid()) {
        std::fprintf(stderr, "bench_ocsp: no test PKI\n");
        return 1;
    }

    QString holderFile;
    QString url;
    OcspResponder responder;
    // The port first becomes known inside the callback, so the URL and the holder's certificate,
    // which is issued with that URL, are made there. Both strings stay empty until it has run.
    const bool started =
        responder.start(pki, pki + QStringLiteral("/ocsp-responder.pem"),
                        pki + QStringLiteral("/ocsp-responder.key"), [&](quint16 port) {
                            url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
                            holderFile = issueHolderCertificate(pki, work.path(), {url});
                            return !holderFile.isEmpty();
                        });
    CertificatePtr issuer = readCertificateFile(pki + QStringLiteral("/intermediate-ca.pem"));
    CertificatePtr holder = readCertificateFile(holderFile);
    if (!started || !issuer || !holder) {
        std::fprintf(stderr, "bench_ocsp: responder or certificates missing\n");
        return 1;
    }

    // Both client commands start with this part, so they load the same certificates and build the
    // same request, without a nonce.
    const QList<QByteArray> request = {
        "openssl",  "ocsp",
        "-issuer",  QFile::encodeName(pki + QStringLiteral("/intermediate-ca.pem")),
        "-cert",    QFile::encodeName(holderFile),
        "-no_nonce"};
    const QList<QByteArray> client =
        request + QList<QByteArray>{"-url", url.toLatin1(), "-CAfile",
                                    QFile::encodeName(pki + QStringLiteral("/ca-bundle.pem"))};
    // With no -url the client contacts no responder: it builds the request, writes it to a file in
    // the temporary directory and exits.
    const QList<QByteArray> startOnly =
        request +
        QList<QByteArray>{"-reqout", QFile::encodeName(work.filePath(QStringLiteral("r")))};

    std::vector<double> ours;
    std::vector<double> peer;
    std::vector<double> peerStart;
    // Every measurement, the warm-up included, is handed this same flag; it is tested once, after
    // the last round.
    bool ok = true;
    // One unmeasured round of each warms caches and the responder.
    millisecondsOf(
        [&] {
            return checkCertificateStatus(issuer.get(), holder.get()) == CertificateStatus::Good;
        },
        ok);
    millisecondsOf([&] { return runQuietly(client); }, ok);
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(millisecondsOf(
            [&] {
                return checkCertificateStatus(issuer.get(), holder.get()) ==
                       CertificateStatus::Good;
            },
            ok));
        peer.push_back(millisecondsOf([&] { return runQuietly(client); }, ok));
        peerStart.push_back(millisecondsOf([&] { return runQuietly(startOnly); }, ok));
    }
    if (!ok) {
        std::fprintf(stderr, "bench_ocsp: a check did not answer good\n");
        return 1;
    }

    const double oursMs = median(ours);
    const double peerMs = median(peer);
    // A whole run of 9.0 ms with a start-up of 6.5 ms leaves 2.5 ms for the exchange. If noise
    // makes the start-up median reach the whole run's, the floor of 0.001 keeps the divisor below
    // positive.
    const double exchangeMs = std::max(0.001, peerMs - median(peerStart));
    std::printf("OCSP check, median of %d rounds against a local openssl ocsp responder\n", rounds);
    std::printf("  checkCertificateStatus             %8.3f ms\n", oursMs);
    std::printf("  openssl ocsp client (whole run)    %8.3f ms\n", peerMs);
    std::printf("  openssl ocsp client minus start-up %8.3f ms\n", exchangeMs);
    // With 3.0 ms for our check, a client run of 9.0 ms gives 0.33 here, and an exchange of 2.5 ms
    // gives 1.20 on the next line.
    std::printf("ratio ours / client whole run: %.2f (target <= 1.20)\n", oursMs / peerMs);
    std::printf("ratio ours / client exchange:  %.2f\n", oursMs / exchangeMs);
    return 0;
}
