#include "tests/testbed/OcspResponder.h"

#include <QByteArray>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

quint16 freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

namespace {

// openssl ca replaces the database and its attribute file one after the other while other tests
// issue certificates; a responder loading them in between would see a broken database. The copy
// is taken under the lock that the CA scripts hold while they write.
bool snapshotDatabase(const QString& pki, const QString& copy) {
    const int lock = open(QFile::encodeName(pki + QStringLiteral("/ca/lock")).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        return false;
    }
    flock(lock, LOCK_EX);
    QFile::remove(copy);
    const bool copied = QFile::copy(pki + QStringLiteral("/ca/index.txt"), copy);
    close(lock);
    QFile attributes(copy + QStringLiteral(".attr"));
    return copied && attributes.open(QIODevice::WriteOnly) &&
           attributes.write("unique_subject = no\n") > 0;
}

}  // namespace

bool OcspResponder::start(const QString& pki, const QString& signerCertificate,
                          const QString& signerKey,
                          const std::function<bool(quint16 port)>& prepare) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = freeLoopbackPort();
        if (port == 0 || !prepare(port)) {
            return false;
        }
        if (startOn(pki, signerCertificate, signerKey, port)) {
            return true;
        }
    }
    return false;
}

bool OcspResponder::startOn(const QString& pki, const QString& signerCertificate,
                            const QString& signerKey, quint16 port) {
    stop();
    const QString database = logDir_.filePath(QStringLiteral("index.txt"));
    if (!snapshotDatabase(pki, database)) {
        return false;
    }
    const QByteArray log = QFile::encodeName(logDir_.filePath(QStringLiteral("responder.log")));
    const QByteArray shim = QByteArrayLiteral(TM_LOOPBACK_ONLY_LIBRARY);
    const QList<QByteArray> arguments = {
        "openssl",    "ocsp",
        "-index",     QFile::encodeName(database),
        "-CA",        QFile::encodeName(pki + QStringLiteral("/intermediate-ca.pem")),
        "-rsigner",   QFile::encodeName(signerCertificate),
        "-rkey",      QFile::encodeName(signerKey),
        "-port",      QByteArray::number(port),
        "-ignore_err"};
    // Everything the child needs is ready before fork: it only calls async-signal-safe functions.
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.constData()));
    }
    argv.push_back(nullptr);
    const QByteArray preload = "LD_PRELOAD=" + shim;
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        envp.push_back(*entry);
    }
    envp.push_back(const_cast<char*>(preload.constData()));
    envp.push_back(nullptr);

    QFile::remove(QFile::decodeName(log));  // an earlier run's lines must not count as this one's
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        const int out = open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) {
            _exit(127);
        }
        execvpe("openssl", argv.data(), envp.data());
        _exit(127);
    }
    pid_ = child;
    port_ = port;

    // The responder reports its socket as soon as it listens, but loads its database after that
    // and ends when it cannot; it is ready when it says it waits for clients.
    for (int waited = 0; waited < 10000; waited += 10) {
        QFile output(QFile::decodeName(log));
        if (output.open(QIODevice::ReadOnly) &&
            output.readAll().contains("waiting for OCSP client connections")) {
            return true;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        QThread::msleep(10);
    }
    stop();
    return false;
}

QByteArray OcspResponder::output() const {
    QFile log(logDir_.filePath(QStringLiteral("responder.log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

void OcspResponder::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}
