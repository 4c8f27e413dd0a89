/*
 * Tests one address in stages over a single socket, filling a ProbeResult as far as it gets.
 * probeAddress sets the deadline, connectTo resolves the name and connects, and then either
 * handshake or askHttp uses the socket. After name resolution the waiting is done in waitFor,
 * which watches both the deadline and the stop request, so the socket has to stay non-blocking. A
 * stage that fails puts its reason in result.error, and fields filled before it keep their values.
 */
#include "report/TlsProbe.h"

#include "platform/Descriptor.h"

#include <QDateTime>
#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait lasts at most, so that a stop request is seen soon.
constexpr int kSliceMs = 200;

// Deleters for unique_ptr, so that the early returns below free the OpenSSL and resolver objects
// too.
struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

enum class Wait { Ready, TimedOut, Stopped };

// Waits for events on fd until the deadline, in short slices that look at the stop request.
Wait waitFor(int fd, short events, Clock::time_point deadline, const std::stop_token& stop) {
    for (;;) {
        if (stop.stop_requested()) {
            return Wait::Stopped;
        }
        // The cast drops fractions, so less than a whole millisecond left counts as a passed
        // deadline. Returning at 0 or below also keeps a negative timeout from poll, which would
        // then wait without limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return Wait::TimedOut;
        }
        pollfd ready{fd, events, 0};
        // With 5000 ms left this waits 200 ms, with 120 ms left 120 ms. The minimum is taken in
        // long long, before the narrowing to int, so a distant deadline cannot overflow.
        const int got = ::poll(&ready, 1, int(std::min<long long>(left, kSliceMs)));
        // Ready can also mean POLLERR or POLLHUP, which poll reports unasked; the caller's next
        // socket call brings out the actual error.
        if (got > 0) {
            return Wait::Ready;
        }
        // A slice that ran out (0) and an interrupting signal both go round again; another poll
        // error ends the wait as TimedOut.
        if (got < 0 && errno != EINTR) {
            return Wait::TimedOut;
        }
    }
}

QString waitError(Wait wait, const char* step) {
    return wait == Wait::Stopped
               ? QStringLiteral("stopped")
               : QStringLiteral("no answer in time (%1)").arg(QLatin1String(step));
}

}  // namespace

QString distinguishedNameText(const X509_NAME* name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) {
        return QString();
    }
    char* data = nullptr;
    // The bytes belong to the BIO and have no terminator, so they are copied by size while the BIO
    // still exists.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, qsizetype(size));
}

namespace {

QString timeText(const ASN1_TIME* time) {
    tm parts{};
    // Null is refused first because ASN1_TIME_to_tm would fill in the current time for it.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        return QString();
    }
    // tm counts years from 1900 and months from 0: 125 and 0 become January 2025. The parts are in
    // UTC, and Qt::UTC makes the ISO text say so.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC)
        .toString(Qt::ISODate);
}

QString sslError(const char* step) {
    // Takes the oldest entry of this thread's OpenSSL error queue and clears the rest, so a later
    // step does not report them. With an empty queue only the step is named.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return QStringLiteral("%1 failed").arg(QLatin1String(step));
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(step), QLatin1String(text));
}

// Whether host is an IPv4 or IPv6 address rather than a name (no server name is sent for one).
bool isAddressLiteral(const QByteArray& host) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.constData(), address) == 1 ||
           ::inet_pton(AF_INET6, host.constData(), address) == 1;
}

// A connected, non-blocking socket, or an invalid one with the reason in result.error.
Descriptor connectTo(const ProbeTarget& target, Clock::time_point deadline,
                     const std::stop_token& stop, ProbeResult& result) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = target.host.toUtf8();
    const QByteArray port = QByteArray::number(target.port);
    const int resolved = ::getaddrinfo(host.constData(), port.constData(), &hints, &found);
    // Owns the list on every return; after a failed lookup found is still null and nothing is
    // freed.
    const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
    if (resolved != 0) {
        result.error =
            QStringLiteral("name not resolved: %1").arg(QLatin1String(gai_strerror(resolved)));
        return Descriptor();
    }
    // Addresses are tried in the resolver's order. A refused one gives way to the next, but a
    // timeout or a stop ends the search, since all addresses share one deadline.
    for (const addrinfo* each = addresses.get(); each != nullptr; each = each->ai_next) {
        Descriptor socket(
            ::socket(each->ai_family, each->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket.valid()) {
            continue;
        }
        if (::connect(socket.get(), each->ai_addr, each->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                result.error = QStringLiteral("connection failed: %1")
                                   .arg(QLatin1String(std::strerror(errno)));
                continue;
            }
            const Wait wait = waitFor(socket.get(), POLLOUT, deadline, stop);
            if (wait != Wait::Ready) {
                result.error = waitError(wait, "connect");
                return Descriptor();
            }
            // A writable socket only means the attempt has ended; SO_ERROR tells how, with 0 for
            // connected or else an errno value.
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0) {
                result.error = QStringLiteral("connection failed: %1")
                                   .arg(QLatin1String(std::strerror(error)));
                continue;
            }
        }
        // An earlier address may have left its reason here, which must not stay beside a
        // successful connection.
        result.error.clear();
        return socket;
    }
    // Still empty when no socket could be created for any address.
    if (result.error.isEmpty()) {
        result.error = QStringLiteral("connection failed");
    }
    return Descriptor();
}

// Drives the handshake, then records what was negotiated, the server's certificate and the verdict
// on it. fd remains the caller's: SSL_set_fd does not make OpenSSL close it.
void handshake(const ProbeTarget& target, int fd, Clock::time_point deadline,
               const std::stop_token& stop, ProbeResult& result) {
    const std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        result.error = sslError("TLS set-up");
        return;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(ctx.get());
    if (!target.extraCaFile.isEmpty()) {
        SSL_CTX_load_verify_locations(ctx.get(), QFile::encodeName(target.extraCaFile).constData(),
                                      nullptr);
    }
    // The chain is checked after the handshake, so a refused certificate can still be described.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    const std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
        result.error = sslError("TLS set-up");
        return;
    }
    const QByteArray host = target.host.toUtf8();
    // The first call sends the name to the server, which may choose its certificate by it; the
    // second has the verification compare the certificate with it. For an address only the
    // comparison is set, against the certificate's IP entries.
    if (!isAddressLiteral(host)) {
        SSL_set_tlsext_host_name(ssl.get(), host.constData());
        SSL_set1_host(ssl.get(), host.constData());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.constData());
    }
    // SSL_get_error also looks at the error queue, so an old entry could make a mere wait for data
    // look like a failure.
    ERR_clear_error();
    for (;;) {
        const int done = SSL_connect(ssl.get());
        if (done == 1) {
            break;
        }
        const int reason = SSL_get_error(ssl.get(), done);
        // These two reasons only mean that the socket has no bytes or no room yet. After waiting
        // for the direction OpenSSL names, SSL_connect is called again and goes on where it
        // stopped.
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            result.error = sslError("TLS handshake");
            return;
        }
        const Wait wait =
            waitFor(fd, reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, stop);
        if (wait != Wait::Ready) {
            result.error = waitError(wait, "TLS handshake");
            return;
        }
    }
    result.handshake = true;
    result.protocol = QLatin1String(SSL_get_version(ssl.get()));
    result.cipher = QLatin1String(SSL_CIPHER_get_name(SSL_get_current_cipher(ssl.get())));
    // The certificate is only lent by ssl, so it is not freed here and must not be used after ssl
    // is gone.
    if (X509* peer = SSL_get0_peer_certificate(ssl.get())) {
        result.peerSubject = distinguishedNameText(X509_get_subject_name(peer));
        result.peerIssuer = distinguishedNameText(X509_get_issuer_name(peer));
        result.peerExpiry = timeText(X509_get0_notAfter(peer));
    }
    // SSL_VERIFY_NONE lets the handshake go on, but OpenSSL still verifies and keeps the outcome.
    // That is X509_V_OK also when the server sent no certificate, hence the second condition.
    const long verification = SSL_get_verify_result(ssl.get());
    result.verified = verification == X509_V_OK && SSL_get0_peer_certificate(ssl.get()) != nullptr;
    if (!result.verified) {
        result.error = QStringLiteral("certificate not accepted: %1")
                           .arg(QLatin1String(X509_verify_cert_error_string(verification)));
    }
    SSL_shutdown(ssl.get());
}

// Asks "GET /" and reads the answer's status line.
void askHttp(const ProbeTarget& target, int fd, Clock::time_point deadline,
             const std::stop_token& stop, ProbeResult& result) {
    const QByteArray request = "GET / HTTP/1.0\r\nHost: " + target.host.toUtf8() + ':' +
                               QByteArray::number(target.port) + "\r\nConnection: close\r\n\r\n";
    for (qsizetype sent = 0; sent < request.size();) {
        const Wait wait = waitFor(fd, POLLOUT, deadline, stop);
        if (wait != Wait::Ready) {
            result.error = waitError(wait, "HTTP request");
            return;
        }
        // send may take only part of the request, so sent marks where to go on; EAGAIN and EINTR
        // add 0 and wait again. MSG_NOSIGNAL turns a closed connection into an error instead of a
        // SIGPIPE.
        const ssize_t written =
            ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno != EAGAIN && errno != EINTR) {
            result.error =
                QStringLiteral("HTTP request failed: %1").arg(QLatin1String(std::strerror(errno)));
            return;
        }
        sent += std::max<ssize_t>(written, 0);
    }
    QByteArray answer;
    // Reads until a line feed or at least 512 bytes. A read that starts at 511 bytes can add 512,
    // so the answer stays within 1023.
    while (!answer.contains('\n') && answer.size() < 512) {
        const Wait wait = waitFor(fd, POLLIN, deadline, stop);
        if (wait != Wait::Ready) {
            result.error = waitError(wait, "HTTP answer");
            return;
        }
        char buffer[512];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // The server has closed its side; poll would keep reporting the socket readable, so going
        // on would spin until the deadline.
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            break;
        }
        answer.append(buffer, got);
    }
    // trimmed removes the carriage return before the line feed, leaving for example "HTTP/1.0 200
    // OK".
    result.httpAnswer = QString::fromLatin1(answer.left(answer.indexOf('\n')).trimmed());
    if (result.httpAnswer.isEmpty()) {
        result.error = QStringLiteral("no HTTP answer");
    }
}

}  // namespace

ProbeResult probeAddress(const ProbeTarget& target, std::chrono::milliseconds timeout,
                         const std::stop_token& stop) {
    ProbeResult result;
    // Set before name resolution, so a lookup that takes 2 of 5 seconds leaves 3 for connecting
    // and the handshake or request together.
    const Clock::time_point deadline = Clock::now() + timeout;
    const Descriptor socket = connectTo(target, deadline, stop, result);
    if (!socket.valid()) {
        return result;
    }
    result.connected = true;
    if (target.tls) {
        handshake(target, socket.get(), deadline, stop, result);
    } else {
        askHttp(target, socket.get(), deadline, stop, result);
    }
    return result;
}
