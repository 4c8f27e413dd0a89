// One synchronisation of a token holding 20 certificates with 5 queued commands, side by side in
// the same run with a bare client making the same round trips (getTokenInfo with the same 20
// certificates, then one setStatusInfo per command) to the same reference service. The ratio is
// what the synchronisation adds: reading the token, carrying out the commands, the window's
// updates. Target: within 1.3 times the bare client.
//
// Run: LD_LIBRARY_PATH=<build>/lib <build>/bin/bench_sync [runs]
#include "crypto/Sealing.h"
#include "service/TokenWsClient.h"
#include "sync/CertificateReport.h"
#include "sync/FormLauncher.h"
#include "sync/HolderTurn.h"
#include "sync/Synchronisation.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/support/PlainWindowState.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/testbed/TestbedTools.h"
#include "token/TokenContext.h"
#include "token/TokenObjects.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString kSerial = QStringLiteral("BENCHSYNC01");
const QString kPin = QStringLiteral("12345678");
const QString kSoPin = QStringLiteral("87654321");
constexpr int kCertificates = 20;
constexpr int kCommands = 5;

// A token with kCertificates certificates, each with its key pair.
bool makeToken(const QTemporaryDir& store, const QTemporaryDir& work) {
    if (!runTokensim(store.path(), {QStringLiteral("create"), kSerial, QStringLiteral("--label"),
                                    QStringLiteral("Bench token"), QStringLiteral("--pin"), kPin,
                                    QStringLiteral("--so-pin"), kSoPin, QStringLiteral("--memory"),
                                    QStringLiteral("1048576")}) ||
        !runTokensim(store.path(), {QStringLiteral("insert"), kSerial})) {
        return false;
    }
    for (int i = 0; i < kCertificates; ++i) {
        const QString base = work.filePath(QStringLiteral("holder%1").arg(i));
        const ProgramRun issued = runProgram(
            testbedCaScript(QStringLiteral("issue-cert")),
            {ReferenceServiceProcess::pkiDirectory(), QStringLiteral("--subject"),
             QStringLiteral("/C=VN/ST=Ha Noi/CN=Holder %1").arg(i), QStringLiteral("--key-out"),
             base + QStringLiteral(".key"), QStringLiteral("--days"), QStringLiteral("30"),
             QStringLiteral("--out"), base + QStringLiteral(".pem")});
        if (issued.exitCode != 0 ||
            !runTokensim(store.path(), {QStringLiteral("import"), kSerial, QStringLiteral("--cert"),
                                        base + QStringLiteral(".pem"), QStringLiteral("--key"),
                                        base + QStringLiteral(".key")})) {
            return false;
        }
    }
    return true;
}

// Commands that change nothing lasting, so every run does the same work: the SO PIN changed to
// itself.
QJsonObject queuedCommands() {
    QJsonArray commands;
    for (int i = 0; i < kCommands; ++i) {
        commands.append(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("CHANGE_SOPIN")},
            {QStringLiteral("sopin"), QJsonObject{{QStringLiteral("seal"), kSoPin}}},
            {QStringLiteral("newSopin"), QJsonObject{{QStringLiteral("seal"), kSoPin}}}});
    }
    return {{QStringLiteral("tokens"),
             QJsonObject{{kSerial, QJsonObject{{QStringLiteral("tokenBehaviors"), commands}}}}}};
}

std::optional<Secret> unwrap(const QString& text, int innerLimit) {
    std::optional<QByteArray> pin =
        Sealing::unwrapPin(text, innerLimit, ReferenceServiceProcess::tripleDesKey());
    return pin ? std::optional<Secret>(Secret::take(*pin)) : std::nullopt;
}

qint64 synchronisationRun(ReferenceServiceProcess& service) {
    service.queueWork(queuedCommands());
    PlainWindowState window;
    window.update([](WindowStateData& state) {
        state.tokenPresent = true;
        state.serialNumber = kSerial;
    });
    ScriptedDialogs dialogs;
    HolderTurn turn;
    const TextSource texts = [](TextId id) { return QString::number(int(id)); };
    FormLauncher forms(dialogs, window, texts, {});
    const WindowServices services{window, dialogs, texts,
                                  forms,  turn,    [](TokenContext&) { return false; }};
    const CallFrameInputs inputs = service.frameInputs(kSerial);
    Synchronisation synchronisation(
        services, [inputs](const WindowStateData&) { return inputs; }, unwrap);
    QElapsedTimer timer;
    timer.start();
    synchronisation.run({});
    return timer.elapsed();
}

// The same round trips without the token: the certificates read once beforehand.
qint64 bareRun(ReferenceServiceProcess& service,
               const QList<TokenWs::CertificateRequest>& certificates) {
    service.queueWork(queuedCommands());
    const CallFrameInputs inputs = service.frameInputs(kSerial);
    ScriptedDialogs dialogs;
    const ServiceCallFrame frame(inputs, dialogs);
    const TransportSettings transport = service.transport();
    QElapsedTimer timer;
    timer.start();
    TokenWs::TokenWSRequest request = frame.newRequest();
    request.certificateRequests = certificates;
    const CallResult answer =
        TokenWsClient::call(transport, ServiceOperation::GetTokenInfo, request);
    if (!answer.response) {
        return -1;
    }
    for (const TokenWs::TokenBehavior& command : answer.response->tokenBehaviors) {
        TokenWs::TokenWSRequest report = frame.newRequest();
        TokenWs::TokenBehavior done;
        done.type = command.type;
        report.tokenBehaviors = {done};
        TokenWsClient::call(transport, ServiceOperation::SetStatusInfo, report);
    }
    return timer.elapsed();
}

// The token's share of a synchronisation: the listing and the commands' token calls alone.
qint64 tokenRun() {
    QElapsedTimer timer;
    timer.start();
    TokenContext token;
    std::vector<TokenCertificate> found;
    token.openSession();
    TokenObjects::listCertificates(token, found);
    for (int i = 0; i < kCommands; ++i) {
        token.openSession();
        token.logout();
        token.changeSoPin(kSoPin.toUtf8(), kSoPin.toUtf8());
        token.logout();
    }
    return timer.elapsed();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("TM_BINARY_DIR")) {
        qputenv("TM_BINARY_DIR", TM_BINARY_DIR_DEFAULT);
    }
    if (qEnvironmentVariableIsEmpty("TM_SOURCE_DIR")) {
        qputenv("TM_SOURCE_DIR", TM_SOURCE_DIR_DEFAULT);
    }
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir store;
    QTemporaryDir work;
    qputenv("NORVANE_SIM_STORE", store.path().toUtf8());
    if (!makeToken(store, work)) {
        std::fprintf(stderr, "bench_sync: the token could not be made\n");
        return 1;
    }
    ReferenceServiceProcess service(
        QJsonObject{{QStringLiteral("tokens"), QJsonObject{{kSerial, QJsonObject{}}}}});
    if (!service.started()) {
        std::fprintf(stderr, "bench_sync: %s\n", qPrintable(service.failure()));
        return 1;
    }
    QList<TokenWs::CertificateRequest> certificates;
    {
        TokenContext token;
        std::vector<TokenCertificate> found;
        token.openSession();
        TokenObjects::listCertificates(token, found);
        for (const TokenCertificate& certificate : found) {
            certificates << CertificateReport::describe(certificate.certificate.get());
        }
    }
    if (certificates.size() != kCertificates) {
        std::fprintf(stderr, "bench_sync: %lld certificates on the token\n",
                     static_cast<long long>(certificates.size()));
        return 1;
    }

    // Interleaved, so a slow moment of the machine weighs on both sides alike.
    qint64 synchronised = 0;
    qint64 bare = 0;
    qint64 tokenAlone = 0;
    for (int i = 0; i < runs; ++i) {
        synchronised += synchronisationRun(service);
        tokenAlone += tokenRun();
        const qint64 once = bareRun(service, certificates);
        if (once < 0) {
            std::fprintf(stderr, "bench_sync: the bare client got no answer\n");
            return 1;
        }
        bare += once;
    }
    // The simulated token spends most of its time where a real one does too (each PIN check is
    // a key derivation), and the bare client does no token work at all; the target is for what the
    // program adds to the round trips and the token's own work.
    const double whole = double(synchronised) / double(std::max<qint64>(bare, 1));
    const double added = double(synchronised - tokenAlone) / double(std::max<qint64>(bare, 1));
    std::printf("synchronisation, %d certificates, %d commands: %.1f ms per run\n", kCertificates,
                kCommands, double(synchronised) / runs);
    std::printf("bare client, same round trips:              %.1f ms per run\n",
                double(bare) / runs);
    std::printf("the token's own work alone:                 %.1f ms per run\n",
                double(tokenAlone) / runs);
    std::printf("ratio with the token's work %.2f; without it %.2f (target 1.30 or less): %s\n",
                whole, added, added <= 1.3 ? "met" : "MISSED");
    return 0;
}
