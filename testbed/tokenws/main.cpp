// The reference TokenWS service of the testbed: a gSOAP server built from the client's own
// interface file, on 127.0.0.1 over HTTPS, answering from a scenario file and recording every
// request. See README.md.
#include "service/WireNamespaces.h"
#include "testbed/tokenws/ReferenceService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The command line as main uses it. After parseOptions the scenario, certificate and key are not
// empty and idleSeconds is positive; pki, portFile and queue may be empty, which turns off what
// depends on them.
struct Options {
    QString scenario;
    QString records;
    QString pki;
    QString certificate;
    QString key;
    QString secrets;
    QString serviceNamespace;
    QString portFile;
    QString queue;
    // parseOptions overwrites this with the parser's value, so the default that takes effect is
    // the one given to --idle-seconds.
    int idleSeconds = 300;
    bool tls11Only = false;
};

// Serves set-up errors only: every call comes before the first connection thread starts.
[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "tokenws-service: %s\n", qPrintable(message));
    std::exit(1);
}

Options parseOptions(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reference TokenWS service of the testbed"));
    parser.addHelpOption();
    const QCommandLineOption scenario(QStringLiteral("scenario"),
                                      QStringLiteral("Scenario file (JSON)."),
                                      QStringLiteral("file"));
    const QCommandLineOption records(QStringLiteral("records"),
                                     QStringLiteral("Directory for the recorded requests."),
                                     QStringLiteral("dir"));
    const QCommandLineOption pki(QStringLiteral("pki"),
                                 QStringLiteral("Test PKI made by make-pki: server certificate and "
                                                "the CA that issues certificates for sendCsr."),
                                 QStringLiteral("dir"));
    const QCommandLineOption certificate(QStringLiteral("cert"),
                                         QStringLiteral("Server certificate chain (PEM), instead "
                                                        "of the PKI's."),
                                         QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"),
                                 QStringLiteral("Private key of --cert (PEM)."),
                                 QStringLiteral("file"));
    const QCommandLineOption secrets(
        QStringLiteral("secrets"),
        QStringLiteral("INI file whose [keys] hold clientId, clientSecret and tripleDesKey "
                       "(secrets.ini or deployment.ini)."),
        QStringLiteral("file"), QStringLiteral(TM_TESTBED_SECRETS));
    const QCommandLineOption serviceNamespace(
        QStringLiteral("namespace"), QStringLiteral("Service namespace."), QStringLiteral("uri"),
        QStringLiteral("http://tokenws.norvane.test/"));
    const QCommandLineOption portFile(QStringLiteral("port-file"),
                                      QStringLiteral("File that receives the port number."),
                                      QStringLiteral("file"));
    const QCommandLineOption queue(
        QStringLiteral("queue"),
        QStringLiteral("Directory whose *.json files add work to tokens before each answer."),
        QStringLiteral("dir"));
    const QCommandLineOption idle(QStringLiteral("idle-seconds"),
                                  QStringLiteral("End after this long without a connection."),
                                  QStringLiteral("seconds"), QStringLiteral("300"));
    const QCommandLineOption tls11(QStringLiteral("tls1.1-only"),
                                   QStringLiteral("Offer TLS 1.1 and nothing else."));
    parser.addOptions({scenario, records, pki, certificate, key, secrets, serviceNamespace,
                       portFile, queue, idle, tls11});
    // process() ends the program itself for --help and for options it does not know.
    parser.process(app);

    Options options;
    options.scenario = parser.value(scenario);
    options.records = parser.value(records);
    options.pki = parser.value(pki);
    options.certificate = parser.value(certificate);
    options.key = parser.value(key);
    options.secrets = parser.value(secrets);
    options.serviceNamespace = parser.value(serviceNamespace);
    options.portFile = parser.value(portFile);
    options.queue = parser.value(queue);
    // toInt() gives 0 for text that is not a number, such as "5m", so the check for a positive
    // value below refuses that too.
    options.idleSeconds = parser.value(idle).toInt();
    options.tls11Only = parser.isSet(tls11);
    if (options.scenario.isEmpty()) {
        fail(QStringLiteral("--scenario is required"));
    }
    if (!options.pki.isEmpty()) {
        // An explicit --cert takes precedence over the PKI's server certificate and then needs its
        // own --key, while --pki still supplies the issuing CA. Without --cert both paths come
        // from the PKI, even if --key was given.
        if (options.certificate.isEmpty()) {
            options.certificate = QDir(options.pki).filePath(QStringLiteral("server-chain.pem"));
            options.key = QDir(options.pki).filePath(QStringLiteral("server.key"));
        }
    }
    if (options.certificate.isEmpty() || options.key.isEmpty()) {
        fail(QStringLiteral("give --pki, or --cert and --key"));
    }
    if (options.idleSeconds <= 0) {
        fail(QStringLiteral("--idle-seconds takes a positive number"));
    }
    return options;
}

void setUpTls(struct soap* soap, const Options& options) {
    // The | binds tighter than ?:, so the second choice is TLS 1.2 and 1.3 together.
    const unsigned short versions = options.tls11Only ? SOAP_TLSv1_1 : SOAP_TLSv1_2 | SOAP_TLSv1_3;
    // The context starts without any files; the chain and the key are separate files and are
    // loaded through OpenSSL below.
    if (soap_ssl_server_context(soap, SOAP_SSL_NO_AUTHENTICATION | versions, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr) ||
        soap->ctx == nullptr) {
        fail(QStringLiteral("cannot set up TLS"));
    }
    SSL_CTX* ctx = soap->ctx;
    const QByteArray certificate = QFile::encodeName(options.certificate);
    const QByteArray key = QFile::encodeName(options.key);
    // The last check compares the key with the certificate, so both must be loaded first. A pair
    // that does not match ends the service at start, not in every handshake.
    if (SSL_CTX_use_certificate_chain_file(ctx, certificate.constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.constData(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        fail(QStringLiteral("cannot use %1 with %2").arg(options.certificate, options.key));
    }
    if (options.tls11Only) {
        // OpenSSL refuses TLS 1.1 at its default security level.
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0");
        // Equal lower and upper bounds pin the version: a client that insists on TLS 1.2 finds
        // none in common and its handshake fails.
        SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
    }
}

Scenario::Secrets readSecrets(const QString& path) {
    // QSettings treats a missing file as an empty one, so without this check a mistyped path would
    // show up only as empty secrets.
    if (!QFile::exists(path)) {
        fail(QStringLiteral("no secrets file %1").arg(path));
    }
    QSettings ini(path, QSettings::IniFormat);
    // The values fill Scenario::Secrets by position. All three members have the same type, so a
    // swapped order would still compile. A key missing from the file gives an empty value.
    return {ini.value(QStringLiteral("keys/clientId")).toString().toUtf8(),
            ini.value(QStringLiteral("keys/clientSecret")).toString().toUtf8(),
            ini.value(QStringLiteral("keys/tripleDesKey")).toString().toUtf8()};
}

// Issues from the test PKI's intermediate CA with testbed/ca/issue-cert, so the certificate is in
// the CA database that the testbed's OCSP responder reads.
CertificateIssuer issuerFor(const QString& pki) {
    // The function outlives this call, so it holds its own copy of pki. Each request works in a
    // temporary directory of its own, which is removed on every return, so requests issued at the
    // same time do not share files.
    return [pki](const QByteArray& csr, int days) -> std::optional<QByteArray> {
        QTemporaryDir work;
        QFile request(work.filePath(QStringLiteral("request")));
        // The file holds PEM text as received or the decoded DER bytes. fromBase64 skips line
        // breaks, so wrapped base64 works as well.
        const QByteArray bytes = csr.contains("-----BEGIN") ? csr : QByteArray::fromBase64(csr);
        if (!work.isValid() || !request.open(QIODevice::WriteOnly) ||
            request.write(bytes) != bytes.size()) {
            return std::nullopt;
        }
        // Closing writes out what is still buffered; issue-cert could otherwise read a shortened
        // request.
        request.close();
        const QString out = work.filePath(QStringLiteral("certificate.pem"));
        QProcess issue;
        // Only the tool's error output is passed on. Its standard output stays with QProcess and
        // does not mix with the PORT line on ours.
        issue.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        issue.start(QStringLiteral(TM_ISSUE_CERT),
                    {pki, QStringLiteral("--csr"), request.fileName(), QStringLiteral("--days"),
                     QString::number(days), QStringLiteral("--out"), out});
        // waitForFinished is also false when the tool could not be started. If it is still running
        // after 60 seconds, the QProcess destructor kills it.
        if (!issue.waitForFinished(60000) || issue.exitStatus() != QProcess::NormalExit ||
            issue.exitCode() != 0) {
            std::fprintf(stderr, "tokenws-service: issue-cert failed\n");
            return std::nullopt;
        }
        QFile certificate(out);
        if (!certificate.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        QByteArray base64;
        // Drops the PEM BEGIN and END lines and joins the rest, so lines "MIIB" and "AAAA" become
        // "MIIBAAAA". The output must hold a single certificate, since the text of two would run
        // together.
        for (const QByteArray& line : certificate.readAll().split('\n')) {
            if (!line.startsWith("-----")) {
                base64 += line.trimmed();
            }
        }
        if (base64.isEmpty()) {
            return std::nullopt;
        }
        return base64;
    };
}

// The port the system chose for a socket bound to port 0, in host byte order, or 0 when it cannot
// be read.
int boundPort(SOAP_SOCKET socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

// Runs in a thread of its own and owns soap, which it frees at the end. The other references
// belong to main and are shared by all connections.
void serveConnection(struct soap* soap, const WireNamespaces& namespaces, Scenario& scenario,
                     RequestLog& log) {
    Connection connection;
    // The original callbacks must be saved before the lines below replace them, as the soap
    // context then no longer holds them.
    connection.receive = soap->frecv;
    connection.parseHeaders = soap->fparse;
    soap->user = &connection;
    soap->frecv = receiveAndKeep;
    soap->fparse = parseHeadersAndCheckPath;
    // Positive gSOAP timeouts are in seconds, so a silent client cannot hold its thread for ever.
    // The length limit below is 64 MiB, or 67108864 bytes.
    soap->recv_timeout = 30;
    soap->send_timeout = 30;
    soap->recv_maxlength = 64 * 1024 * 1024;
    namespaces.install(soap);
    if (soap_ssl_accept(soap) == SOAP_OK) {
        ReferenceService service(soap, namespaces, scenario, log, connection);
        // The pointer is valid only while service exists, so it is cleared again before the end of
        // this block destroys the object.
        connection.service = &service;
        service.serve();
        connection.service = nullptr;
    } else {
        std::fprintf(stderr, "tokenws-service: TLS handshake failed\n");
    }
    // Bytes that arrived without being recorded as a request are kept as they came. A connection
    // that sent nothing leaves no record.
    if (!connection.recorded && !connection.bytes.isEmpty()) {
        log.record(QStringLiteral("unparsed"), connection.bytes,
                   {{QStringLiteral("operation"), QStringLiteral("unparsed")}});
    }
    // The order matters: soap_destroy deletes the managed C++ objects, soap_end the remaining
    // data, and soap_free the context that tracks both.
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

}  // namespace

int main(int argc, char** argv) {
    // A test that dies must not leave its service behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(app);

    QString error;
    std::unique_ptr<Scenario> scenario =
        Scenario::load(options.scenario, readSecrets(options.secrets), &error);
    if (!scenario) {
        fail(error);
    }
    // All the setters run before the loop below accepts anything, so the first request already
    // meets the complete scenario. Without --pki the service runs with no issuer, escrow or
    // handout.
    if (!options.pki.isEmpty()) {
        scenario->setIssuer(issuerFor(options.pki));
        // Without it escrowed keys are refused, and everything else still works.
        std::optional<KeyEscrow> escrow =
            KeyEscrow::load(QDir(options.pki).filePath(QStringLiteral("service.key")), &error);
        if (escrow) {
            scenario->setKeyEscrow(std::move(*escrow));
        } else {
            std::fprintf(stderr, "tokenws-service: escrowed keys cannot be opened: %s\n",
                         qPrintable(error));
        }
        std::optional<KeyHandout> handout =
            KeyHandout::load(QDir(options.pki).filePath(QStringLiteral("client.pem")), &error);
        if (handout) {
            scenario->setKeyHandout(std::move(*handout));
        } else {
            std::fprintf(stderr, "tokenws-service: escrowed keys cannot be handed out: %s\n",
                         qPrintable(error));
        }
    }
    if (!options.queue.isEmpty()) {
        // mkpath also succeeds when the directory already exists, so a queue filled beforehand is
        // kept.
        if (!QDir().mkpath(options.queue)) {
            fail(QStringLiteral("cannot make the queue directory %1").arg(options.queue));
        }
        scenario->setQueue(options.queue);
    }
    RequestLog log(options.records);
    const WireNamespaces namespaces(options.serviceNamespace.toStdString());

    soap_ssl_init();
    // Writing to a connection the client has closed then fails with an error in that one thread
    // and does not kill the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    struct soap* soap = soap_new1(kWireMode);
    // Done once on the listening context; the copies made for the connections use the same TLS
    // context.
    setUpTls(soap, options);
    soap->bind_flags = SO_REUSEADDR;
    // The wait starts anew at each accept, so the idle time counts from the last connection's
    // arrival, not from its end.
    soap->accept_timeout = options.idleSeconds;
    // Port 0 lets the system pick a free port, so several services can run side by side. soap_bind
    // also starts listening, so clients can connect as soon as the port is announced.
    if (!soap_valid_socket(soap_bind(soap, "127.0.0.1", 0, 64))) {
        fail(QStringLiteral("cannot listen on 127.0.0.1"));
    }
    const int port = boundPort(soap->master);
    if (!options.portFile.isEmpty()) {
        // QSaveFile puts the file in place only on commit, so a test polling for it sees either no
        // new file or the whole number.
        QSaveFile file(options.portFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(port) + '\n') < 0 ||
            !file.commit()) {
            fail(QStringLiteral("cannot write %1").arg(options.portFile));
        }
    }
    std::printf("PORT %d\n", port);
    // Standard output into a pipe is buffered, so without the flush a parent waiting for the PORT
    // line would not get it.
    std::fflush(stdout);

    for (;;) {
        if (!soap_valid_socket(soap_accept(soap))) {
            // gSOAP reports an accept that timed out with errnum 0; any other failure is passed
            // over and the loop accepts again.
            if (soap->errnum == 0) {
                std::fprintf(stderr, "tokenws-service: idle for %d s, ending\n",
                             options.idleSeconds);
                break;
            }
            continue;
        }
        // The copy takes the accepted socket into its own context, so this one can go on accepting
        // while the thread works.
        struct soap* connection = soap_copy(soap);
        if (connection == nullptr) {
            continue;
        }
        // std::thread copies its arguments unless they are wrapped in ref or cref. The referenced
        // objects stay alive for detached threads because main never returns: it leaves through
        // _Exit, which runs no destructors.
        std::thread(serveConnection, connection, std::cref(namespaces), std::ref(*scenario),
                    std::ref(log))
            .detach();
    }
    // Connections still being served end with the process.
    std::_Exit(0);
}
