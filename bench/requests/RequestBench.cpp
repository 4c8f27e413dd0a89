// A pending registration from the holder's confirmation to the certificate installed and
// reported, side by side in the same run with its parts done directly: the key pair made on the
// module, the PKCS#10 request signed there, one sendCsr round trip, one installation, one
// setStatusInfo. The ratio is what the pipeline adds (input tests, subject building, listings,
// the stray-key clean-up, the dialogs). Target: within 1.2 times the parts.
//
// Run: LD_LIBRARY_PATH=<build>/lib <build>/bin/bench_requests [runs] [key size]
#include "requests/RequestRecord.h"
#include "requests/RequestSubmission.h"
#include "service/CallFrame.h"
#include "service/TokenWsClient.h"
#include "tests/service/ReferenceServiceProcess.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/testbed/TestbedTools.h"
#include "token/CryptoProvider.h"
#include "token/TokenContext.h"
#include "token/TokenObjects.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString kSerial = QStringLiteral("BENCHREQ01");
const QString kPin = QStringLiteral("12345678");

// Both sides register this same fixed holder, so differences in input cannot enter the ratio.
RequestInput holder() {
    RequestInput input;
    input.subject.kind = ProfileKind::Enterprise;
    input.subject.commonName = QStringLiteral("Bench Company");
    input.subject.organization = QStringLiteral("Bench Company");
    input.subject.organizationIdNumber = QStringLiteral("0101234567");
    input.subject.province = QStringLiteral("Hà Nội");
    input.phoneContract = QStringLiteral("0900000000");
    input.emailContract = QStringLiteral("bench@example.test");
    return input;
}

// The request id set here is the one partsRun puts into its final report, so the two must change
// together.
RequestState pendingRequest(int keySize) {
    RequestState state;
    state.form = RequestForm::Registration;
    state.pendingMode = true;
    state.requestId = 1;
    state.sessionId = QStringLiteral("bench");
    state.certificationProfileId = 21;
    state.keySize = keySize;
    return state;
}

// Every run starts from an empty token, so both sides do the same work.
void emptyToken() {
    // This session does not log in; it relies on the login made in main before the first run.
    TokenContext token;
    token.openSession();
    std::vector<QByteArray> containers;
    // The containers are collected first and deleted afterwards, so nothing is removed while the
    // listing is still going on.
    TokenObjects::listPrivateKeys(token, containers);
    // The listing goes by private keys, so the private key is deleted last: until then the
    // container can still be found by another listing.
    for (const QByteArray& container : containers) {
        TokenObjects::deleteCertificate(container, token);
        TokenObjects::deletePublicKey(container, token);
        TokenObjects::deletePrivateKey(container, token);
    }
}

// Returns the milliseconds of one submitRequest call, or -1 when it installed no certificate. The
// dialogs, the frame and the submission object are built before the timer starts, so their
// construction is not charged to the pipeline.
qint64 pipelineRun(const ReferenceServiceProcess& service, int keySize) {
    ScriptedDialogs dialogs;
    // Each text is just its id as a number, which gives every lookup a non-empty answer without
    // loading any language texts.
    const TextSource texts = [](TextId id) { return QString::number(int(id)); };
    const ServiceCallFrame frame(service.frameInputs(kSerial), dialogs, texts);
    const RequestSubmission submission(frame, dialogs, texts, {});
    QElapsedTimer timer;
    timer.start();
    const SubmissionOutcome outcome =
        submission.submitRequest(pendingRequest(keySize), holder(), {});
    const qint64 elapsed = timer.elapsed();
    return outcome.certificateInstalled ? elapsed : -1;
}

// Does the pipeline's steps by hand and returns their milliseconds, or -1 when the answer holds no
// request record or the installation does not report Installed.
qint64 partsRun(const ReferenceServiceProcess& service, int keySize) {
    ScriptedDialogs dialogs;
    const ServiceCallFrame frame(service.frameInputs(kSerial), dialogs);
    const TransportSettings transport = service.transport();
    // Preparing the request stays outside the timing, because checking the input and building the
    // subject belong to what the pipeline adds. The result is still needed below for the PKCS#10
    // subject and the record.
    const PreparedRequest prepared =
        *prepareRequest(*requestRule(RequestForm::Registration, true), holder()).request;
    QElapsedTimer timer;
    timer.start();
    // From here to the return everything is timed, including the opening of the session for the
    // installation.
    CryptoProvider provider;
    const QByteArray container = provider.generateTokenKeyPair(keySize);
    // The container returned by the key generation links the steps: the request is made for the
    // key pair just generated there.
    const QString csr = provider.createCertificateRequest(prepared.encoderSubject, container);
    TokenWs::TokenWSRequest request = frame.newRequest();
    request.certificateRequests = {requestRecord(*requestRule(RequestForm::Registration, true),
                                                 pendingRequest(keySize), prepared, csr, {})};
    const CallResult answer = TokenWsClient::call(transport, ServiceOperation::SendCsr, request);
    // This test must precede the use of first() below, which requires a list that is not empty.
    if (!answer.response || answer.response->certificateRequests.isEmpty()) {
        return -1;
    }
    TokenContext token;
    token.openSession();
    if (TokenObjects::installCertificateText(
            token, *answer.response->certificateRequests.first().certificate) !=
        InstallResult::Installed) {
        return -1;
    }
    // A new request is taken from the frame for the report, and its record carries nothing but the
    // request id.
    TokenWs::TokenWSRequest report = frame.newRequest();
    TokenWs::CertificateRequest installed;
    installed.requestId = 1;
    report.certificateRequests = {installed};
    TokenWsClient::call(transport, ServiceOperation::SetStatusInfo, report);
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
    // Nine runs by default and at least one, since the median below reads an element and needs a
    // list that is not empty.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    const int keySize = argc > 2 ? atoi(argv[2]) : 2048;

    QTemporaryDir store;
    // This process and the runTokensim calls must use the same store, so the variable is set
    // before any token session is opened here.
    qputenv("NORVANE_SIM_STORE", store.path().toUtf8());
    if (!runTokensim(store.path(), {QStringLiteral("create"), kSerial, QStringLiteral("--label"),
                                    QStringLiteral("Bench token"), QStringLiteral("--pin"), kPin,
                                    QStringLiteral("--so-pin"), QStringLiteral("87654321")}) ||
        !runTokensim(store.path(), {QStringLiteral("insert"), kSerial})) {
        std::fprintf(stderr, "bench_requests: the token could not be made\n");
        return 1;
    }
    // The service is told of the token by the same serial that the frames of both sides use.
    ReferenceServiceProcess service(
        QJsonObject{{QStringLiteral("tokens"), QJsonObject{{kSerial, QJsonObject{}}}}});
    if (!service.started()) {
        std::fprintf(stderr, "bench_requests: %s\n", qPrintable(service.failure()));
        return 1;
    }
    {
        // The holder logs in once; the login holds for every session of the process.
        TokenContext token;
        token.openSession();
        token.loginUser(kPin.toUtf8());
    }

    // Interleaved, so a slow moment of the machine weighs on both sides alike; medians, since a
    // key generation's time depends on how soon it finds its primes.
    std::vector<qint64> pipeline;
    std::vector<qint64> parts;
    for (int i = 0; i < runs; ++i) {
        // The token is emptied before each side, not once per round; otherwise the second side
        // would start with the first one's key and certificate on it.
        emptyToken();
        pipeline.push_back(pipelineRun(service, keySize));
        emptyToken();
        parts.push_back(partsRun(service, keySize));
        // A negative time marks a failed run. It ends the program at once, so no -1 reaches the
        // medians.
        if (pipeline.back() < 0 || parts.back() < 0) {
            std::fprintf(stderr, "bench_requests: a run installed no certificate\n");
            return 1;
        }
    }
    // The list is taken by value, so sorting leaves the caller's order alone. Nine values give
    // index 4, the fifth smallest; an even count gives the upper of the two middle ones, so four
    // values give the third.
    const auto median = [](std::vector<qint64> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const qint64 whole = median(pipeline);
    const qint64 sum = median(parts);
    // The times are whole milliseconds, so a very quick run could give 0; the divisor is raised to
    // at least 1. For example, 600 ms against 520 ms gives 1.15, which meets the target.
    const double ratio = double(whole) / double(std::max<qint64>(sum, 1));
    std::printf("confirm to certificate installed, %d-bit key: %lld ms (median of %d)\n", keySize,
                static_cast<long long>(whole), runs);
    std::printf("its parts done directly:                      %lld ms\n",
                static_cast<long long>(sum));
    // The verdict uses the unrounded ratio: 1.204 prints as 1.20 and still reads MISSED. It does
    // not change the exit code.
    std::printf("ratio %.2f (target 1.20 or less): %s\n", ratio, ratio <= 1.2 ? "met" : "MISSED");
    return 0;
}
