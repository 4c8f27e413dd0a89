// The certificates page with 20 certificates on the simulated token, each with its own OCSP answer
// from a responder that answers only after a delay: the time from the login to the last status
// shown, side by side with the slowest of the same checks made alone, one after the other. The
// checks run in parallel, so the whole list should take little more than its slowest check. Also
// the longest time the window thread is busy in one go (a 1 ms timer on it; its longest gap less
// the period), during that run and during one whose responder never answers, through the reset
// that gives up on those checks.
//
//   bench_certificates [delay-ms]      (default 1000)
#include "bench/certificates/DelayingProxy.h"
#include "pages/CCertificates.h"
#include "platform/Worker.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/testbed/OcspResponder.h"
#include "tests/testbed/TestbedTools.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kCertificates = 20;
const QString kSerial = QStringLiteral("BENCHCERTS");
const QString kPin = QStringLiteral("12345678");

// The longest gap between two firings of a 1 ms timer on the window thread, less the period.
class StallMeter {
public:
    StallMeter() {
        ticks_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        clock_.start();
        ticks_.start(1);
    }
    double longestMs() const { return std::max<qint64>(0, longest_ - 1000000) / 1e6; }

private:
    QTimer ticks_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// Handles events until the condition holds or the time is up; false when it ran out.
template <typename Condition>
bool runUntil(Condition condition, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

int fail(const char* what) {
    std::fprintf(stderr, "bench_certificates: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The simulated module is found by the loader's ordinary search: start again with it on the
    // path when it is not there yet.
    if (qEnvironmentVariableIsEmpty("TM_BENCH_READY")) {
        qputenv("TM_BENCH_READY", "1");
        qputenv("LD_LIBRARY_PATH", TM_BINARY_DIR_DEFAULT "/lib");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        execv("/proc/self/exe", argv);
        return fail("cannot start again");
    }
    const auto delay =
        std::chrono::milliseconds(argc > 1 ? std::max(100, std::atoi(argv[1])) : 1000);
    if (qEnvironmentVariableIsEmpty("TM_SOURCE_DIR")) {
        qputenv("TM_SOURCE_DIR", TM_SOURCE_DIR_DEFAULT);
    }
    if (qEnvironmentVariableIsEmpty("TM_BINARY_DIR")) {
        qputenv("TM_BINARY_DIR", TM_BINARY_DIR_DEFAULT);
    }
    QApplication application(argc, argv);
    QTemporaryDir work;
    const QString store = work.filePath(QStringLiteral("store"));
    qputenv("NORVANE_SIM_STORE", store.toUtf8());
    const QString pki = sharedTestPki();
    if (pki.isEmpty() || !work.isValid()) {
        return fail("no test PKI");
    }
    if (!runTokensim(store, {QStringLiteral("create"), kSerial, QStringLiteral("--label"),
                             QStringLiteral("Bench"), QStringLiteral("--pin"), kPin,
                             QStringLiteral("--so-pin"), QStringLiteral("87654321"),
                             QStringLiteral("--memory"), QStringLiteral("1048576")}) ||
        !runTokensim(store, {QStringLiteral("insert"), kSerial})) {
        return fail("no token");
    }

    DelayingProxy proxy(delay);
    OcspResponder responder;
    QStringList files;
    const bool started = responder.start(
        pki, pki + QStringLiteral("/ocsp-responder.pem"),
        pki + QStringLiteral("/ocsp-responder.key"), [&](quint16 port) {
            proxy.setUpstream(port);
            const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(proxy.port());
            while (files.size() < kCertificates) {
                const QString file = issueHolderCertificate(pki, work.path(), {url});
                if (file.isEmpty()) {
                    return false;
                }
                files << file;
            }
            return true;
        });
    if (!started || proxy.port() == 0) {
        return fail("no responder");
    }
    for (const QString& file : files) {
        QString key = file;
        key.replace(QStringLiteral(".pem"), QStringLiteral(".key"));
        if (!runTokensim(store, {QStringLiteral("import"), kSerial, QStringLiteral("--cert"), file,
                                 QStringLiteral("--key"), key})) {
            return fail("cannot import a certificate");
        }
    }

    auto caStore = std::make_shared<const CaStore>(
        QStringList{pki + QStringLiteral("/intermediate-ca.pem")}, false);
    CertificatePageOptions options;
    options.caStore = caStore;

    // Each check alone, one after the other; the slowest is the figure.
    CertificatePtr issuer = readCertificateFile(pki + QStringLiteral("/intermediate-ca.pem"));
    double slowestAloneMs = 0;
    for (const QString& file : files) {
        CertificatePtr certificate = readCertificateFile(file);
        QElapsedTimer alone;
        alone.start();
        if (checkListedCertificate(*caStore, certificate.get(), {}, options.ocspLimits) !=
            CertificateState::Good) {
            return fail("a check alone did not answer good");
        }
        slowestAloneMs = std::max(slowestAloneMs, alone.nsecsElapsed() / 1e6);
    }

    ScriptedDialogs dialogs;
    CCertificates page(
        dialogs, [](TextId id) { return QStringLiteral("T%1").arg(int(id)); }, options);
    page.show();
    runUntil([] { return false; }, 300);  // the page has settled

    double listMs = 0;
    double answeringStallMs = 0;
    {
        StallMeter meter;
        QElapsedTimer list;
        list.start();
        page.pinEdit()->setText(kPin);
        page.logIn();
        if (!page.loggedIn() || page.tree()->topLevelItemCount() != kCertificates) {
            return fail("the login did not list the certificates");
        }
        if (!runUntil([&] { return page.checksOutstanding() == 0; }, 120000)) {
            return fail("the statuses did not all come");
        }
        listMs = list.nsecsElapsed() / 1e6;
        answeringStallMs = meter.longestMs();
        for (int i = 0; i < kCertificates; ++i) {
            if (!page.tree()->topLevelItem(i)->text(0).endsWith(QStringLiteral("(T322)"))) {
                return fail("a status is not good");
            }
        }
    }

    double silentStallMs = 0;
    {
        proxy.setSilent(true);
        page.reset();
        StallMeter meter;
        page.pinEdit()->setText(kPin);
        page.logIn();
        runUntil([] { return false; }, 3000);  // the checks wait for the silent responder
        const int waiting = page.checksOutstanding();
        page.reset();
        runUntil([] { return false; }, 1000);
        silentStallMs = meter.longestMs();
        if (waiting != kCertificates) {
            return fail("a silent responder answered");
        }
    }
    Worker::shutDown();
    runUntil([] { return Worker::allEnded(std::chrono::milliseconds(0)); }, 30000);

    std::printf("Certificates page, %d certificates, responder answering after %lld ms\n",
                kCertificates, static_cast<long long>(delay.count()));
    std::printf("  login to the last status shown      %9.1f ms\n", listMs);
    std::printf("  slowest single check alone          %9.1f ms\n", slowestAloneMs);
    std::printf("ratio whole list / slowest check: %.2f (target <= 1.30)\n",
                listMs / slowestAloneMs);
    std::printf("longest window-thread busy time, answering responder: %.1f ms (target <= 50)\n",
                answeringStallMs);
    std::printf(
        "longest window-thread busy time, silent responder and reset: %.1f ms "
        "(target <= 50)\n",
        silentStallMs);
    return 0;
}
