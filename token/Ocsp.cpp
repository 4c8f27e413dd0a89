/*
 * Finds out over plain HTTP whether a certificate is revoked. checkCertificateStatus builds one
 * request and takes it to the responders in turn: queryResponder connects, sends it and collects
 * the answer, and readCertificateStatus checks who signed the answer and whether it is current.
 * Sockets are non-blocking, and one Deadline with the caller's stop token goes down through
 * lookup, connection and exchange, so that each wait can be cut short. The low-level Wait results
 * become Query results on the way up: Failed moves on to the next responder, Stopped ends the
 * whole check.
 */
#include "token/Ocsp.h"

#include "crypto/OpenSslHandles.h"

#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/x509v3.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using HttpContextPtr = OpenSslPtr<OSSL_HTTP_REQ_CTX, OSSL_HTTP_REQ_CTX_free>;

// Responses may be issued by a clock that runs slightly ahead or behind ours.
constexpr long kClockSkewSeconds = 5 * 60;
// How often a wait looks at the stop request.
constexpr milliseconds kStopPoll(100);

void diagnose(const char* line) {
    std::fprintf(stderr, "%s\n", line);
}

// The parts of a responder URL as the connection and the request line need them; path carries the
// query string too.
struct ResponderAddress {
    std::string host;
    std::string port;
    std::string path;
};

// Only plain HTTP is used for responders: nothing is sent to an address that asks for TLS.
std::optional<ResponderAddress> plainHttpAddress(const char* url) {
    int tls = 0;
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    char* query = nullptr;
    if (OSSL_HTTP_parse_url(url, &tls, nullptr, &host, &port, nullptr, &path, &query, nullptr) !=
        1) {
        return std::nullopt;
    }
    std::optional<ResponderAddress> address;
    // For a TLS address the result stays empty, but the parsed strings still have to be freed
    // below.
    if (tls == 0) {
        address = ResponderAddress{host, port, path};
        // The parser hands out the query without its question mark: path "/ocsp" and query "a=1"
        // become "/ocsp?a=1".
        if (query != nullptr && *query != '\0') {
            address->path += '?';
            address->path += query;
        }
    }
    OPENSSL_free(host);
    OPENSSL_free(port);
    OPENSSL_free(path);
    OPENSSL_free(query);
    return address;
}

// The end of one responder's query, and the caller's wish to stop it.
struct Deadline {
    // A fixed point on the steady clock, so changes of the system time neither shorten nor
    // lengthen a query.
    Clock::time_point end;
    std::stop_token stop;
};

enum class Wait { Ready, TimedOut, Stopped, Failed };

// Waits at most `limit`, and never past the deadline, for the socket; looks at the stop request
// in between.
Wait waitForSocket(int fd, bool forWriting, milliseconds limit, const Deadline& deadline) {
    const Clock::time_point end = std::min(Clock::now() + limit, deadline.end);
    pollfd watched{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    for (;;) {
        if (deadline.stop.stop_requested()) {
            return Wait::Stopped;
        }
        // Rounded up, so that a remainder of less than a millisecond is still waited for and not
        // taken as a timeout.
        const auto left = std::chrono::ceil<milliseconds>(end - Clock::now());
        if (left <= milliseconds(0)) {
            return Wait::TimedOut;
        }
        // Sleeps in slices of at most kStopPoll: a limit of 250 ms becomes waits of about 100, 100
        // and 50 ms, with the stop request looked at before each.
        const int ready = poll(&watched, 1, static_cast<int>(std::min(left, kStopPoll).count()));
        // An error or hang-up on the socket also counts as ready; the caller's next operation on
        // the socket brings it to light.
        if (ready > 0) {
            return Wait::Ready;
        }
        // A signal only interrupts the slice: the loop works out the remaining time again and goes
        // on.
        if (ready < 0 && errno != EINTR) {
            return Wait::Failed;
        }
    }
}

struct AddressListFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// A name lookup cannot be interrupted, so one that needs the resolver runs on a thread of its
// own; when the deadline or a stop comes first, it finishes there alone and its answer is dropped.
class NameLookup {
public:
    // Fills addresses on Ready and leaves it untouched otherwise. The object itself is just the
    // state shared between the waiting caller and the lookup thread.
    static Wait run(const ResponderAddress& address, const Deadline& deadline,
                    AddressList& addresses) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* numeric = nullptr;
        // A literal IP address is converted at once without the resolver, so it needs no thread.
        if (getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &numeric) == 0) {
            addresses.reset(numeric);
            return Wait::Ready;
        }
        // Shared ownership keeps the mutex and the result alive for whichever side ends last. If
        // the caller has given up, the thread's reference is the last one, and dropping it frees
        // the address list.
        auto lookup = std::make_shared<NameLookup>();
        // The strings are copied into the thread because address belongs to the caller, who may be
        // gone before the lookup ends.
        std::thread([lookup, host = address.host, port = address.port] {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_ADDRCONFIG;
            addrinfo* found = nullptr;
            const bool ok = getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0;
            // Taken after the lookup, not before: holding the mutex during getaddrinfo would block
            // the caller's timed waits until the resolver returned.
            std::lock_guard<std::mutex> guard(lookup->mutex_);
            lookup->addresses_.reset(ok ? found : nullptr);
            lookup->finished_ = true;
            lookup->done_.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(lookup->mutex_);
        // The flag decides, not the wake-up, so a spurious wake-up or a lookup that finished
        // before this point is handled alike.
        while (!lookup->finished_) {
            if (deadline.stop.stop_requested()) {
                return Wait::Stopped;
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline.end) {
                return Wait::TimedOut;
            }
            lookup->done_.wait_for(lock, std::min<Clock::duration>(kStopPoll, deadline.end - now));
        }
        addresses = std::move(lookup->addresses_);
        // A finished lookup without addresses is a failure, not a timeout.
        return addresses ? Wait::Ready : Wait::Failed;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    AddressList addresses_;
};

// Owns a file descriptor and closes it on destruction; -1 means none.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // Swaps, so a descriptor held before is closed when the other object goes.
    Socket& operator=(Socket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Socket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }
    // Gives the descriptor up without closing it, for a new owner.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Outcome of a connection or an exchange. Answered means that the step succeeded; for the exchange
// it does not yet say that the responder reported success.
enum class Query { Answered, Failed, Stopped };

// Connects to the first address that takes the connection within the limits. Writes the
// diagnostic of a failure.
Query connectTo(const ResponderAddress& address, const OcspLimits& limits, const Deadline& deadline,
                Socket& connected) {
    // The lookup counts towards the connect limit as well as the deadline.
    const Deadline connectDeadline{std::min(deadline.end, Clock::now() + limits.connect),
                                   deadline.stop};
    AddressList addresses;
    switch (NameLookup::run(address, connectDeadline, addresses)) {
        case Wait::Ready:
            break;
        case Wait::Stopped:
            return Query::Stopped;
        case Wait::TimedOut:
            diagnose("Timeout on connect");
            return Query::Failed;
        case Wait::Failed:
            diagnose("Error connecting BIO");
            return Query::Failed;
    }
    for (const addrinfo* candidate = addresses.get(); candidate != nullptr;
         candidate = candidate->ai_next) {
        // Lives for one round of the loop, so every continue or return closes the descriptor of
        // the address that did not work.
        Socket socket(::socket(candidate->ai_family,
                               candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               candidate->ai_protocol));
        if (socket.get() < 0) {
            diagnose("Can't get connection fd");
            return Query::Failed;
        }
        // A non-blocking connect normally reports EINPROGRESS and finishes later; any other error
        // rules out this address alone.
        if (connect(socket.get(), candidate->ai_addr, candidate->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                continue;
            }
            // The limit cannot reach past connectDeadline, which began before the lookup: with 30
            // seconds allowed, a lookup of 12 leaves 18 for all addresses together. That is why a
            // timeout ends the attempt instead of trying the next address, for which no time would
            // be left.
            switch (waitForSocket(socket.get(), true, limits.connect, connectDeadline)) {
                case Wait::Ready:
                    break;
                case Wait::Stopped:
                    return Query::Stopped;
                case Wait::TimedOut:
                    diagnose("Timeout on connect");
                    return Query::Failed;
                case Wait::Failed:
                    diagnose("Select error");
                    return Query::Failed;
            }
            // Ready tells only that the connection attempt ended. SO_ERROR tells how: 0 for
            // connected, otherwise the reason it failed.
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
                error != 0) {
                continue;
            }
        }
        connected = std::move(socket);
        return Query::Answered;
    }
    diagnose("Error connecting BIO");
    return Query::Failed;
}

// The HTTP exchange without blocking, so that every wait has a limit and the whole query ends at
// the deadline.
Query queryResponder(const ResponderAddress& address, OCSP_REQUEST* request,
                     const OcspLimits& limits, const Deadline& deadline, OcspResponsePtr& answer) {
    Socket socket;
    if (const Query connected = connectTo(address, limits, deadline, socket);
        connected != Query::Answered) {
        return connected;
    }
    const int fd = socket.get();
    // With BIO_CLOSE the BIO closes the descriptor when it is freed.
    BioPtr connection(BIO_new_socket(fd, BIO_CLOSE));
    if (!connection) {
        return Query::Failed;
    }
    // Only now that the BIO exists may the Socket let go: earlier, a failed BIO_new_socket would
    // leak the descriptor, and without this it would be closed twice.
    socket.release();
    // Declared after the connection, so it is destroyed first and never outlives the BIO it uses.
    HttpContextPtr exchange(OSSL_HTTP_REQ_CTX_new(connection.get(), connection.get(), 0));
    // Sets up a POST with an ASN.1 answer expected. The timeout passed to set_expected is 0
    // because the waits in the loop below keep the limits.
    if (!exchange ||
        OSSL_HTTP_REQ_CTX_set_request_line(exchange.get(), 1, nullptr, nullptr,
                                           address.path.c_str()) != 1 ||
        OSSL_HTTP_REQ_CTX_add1_header(exchange.get(), "Host", address.host.c_str()) != 1 ||
        OSSL_HTTP_REQ_CTX_set_expected(exchange.get(), nullptr, 1, 0, 0) != 1 ||
        OSSL_HTTP_REQ_CTX_set1_req(exchange.get(), "application/ocsp-request",
                                   ASN1_ITEM_rptr(OCSP_REQUEST),
                                   reinterpret_cast<const ASN1_VALUE*>(request)) != 1) {
        return Query::Failed;
    }
    for (;;) {
        ASN1_VALUE* parsed = nullptr;
        // Sends or receives as much as the socket takes now: 1 is a complete, parsed response, 0
        // an error, and a negative value means to call again once the socket is ready.
        const int step =
            OSSL_HTTP_REQ_CTX_nbio_d2i(exchange.get(), &parsed, ASN1_ITEM_rptr(OCSP_RESPONSE));
        if (step == 1) {
            answer.reset(reinterpret_cast<OCSP_RESPONSE*>(parsed));
            return Query::Answered;
        }
        if (step == 0) {
            return Query::Failed;
        }
        bool forWriting = false;
        // The retry flags of the BIO tell which direction is held up. With neither set there is no
        // event to wait for, so the exchange is given up.
        if (BIO_should_write(connection.get())) {
            forWriting = true;
        } else if (!BIO_should_read(connection.get())) {
            diagnose("Unexpected retry condition");
            return Query::Failed;
        }
        // Each wait gets limits.wait anew, but the deadline caps the sum: with the default limits,
        // a wait that starts 50 seconds into the query has 10 seconds left, not 30.
        switch (waitForSocket(fd, forWriting, limits.wait, deadline)) {
            case Wait::Ready:
                break;
            case Wait::Stopped:
                return Query::Stopped;
            case Wait::TimedOut:
                diagnose("Timeout on request");
                return Query::Failed;
            case Wait::Failed:
                diagnose("Select error");
                return Query::Failed;
        }
    }
}

bool responseIsFromIssuer(OCSP_BASICRESP* response, X509* issuer) {
    // The issuer is the only trust anchor: its own signature, or that of a responder certificate
    // it signed with the OCSP-signing key usage, which OCSP_basic_verify insists on.
    X509StorePtr store(X509_STORE_new());
    CertificateStackPtr known(sk_X509_new_null());
    // The issuer goes into both sets: into known so that it is found as signer when the response
    // carries no certificate, into the store as the trusted end of the chain. Partial chains must
    // be allowed because the issuer may be an intermediate certificate, which is not self-signed.
    if (!store || !known || X509_STORE_add_cert(store.get(), issuer) != 1 ||
        X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN) != 1 ||
        sk_X509_push(known.get(), issuer) <= 0) {
        return false;
    }
    // Failure may be 0 or negative, so the result must be compared with 1 and not used as a truth
    // value.
    return OCSP_basic_verify(response, known.get(), store.get(), 0) == 1;
}

}  // namespace

CertificateStatus readCertificateStatus(OCSP_RESPONSE* response, const OCSP_CERTID* id,
                                        X509* issuer) {
    // Null when the response carries no basic response, for example one that holds just an error
    // status.
    OcspBasicResponsePtr basic(OCSP_response_get1_basic(response));
    if (!basic || !responseIsFromIssuer(basic.get(), issuer)) {
        return CertificateStatus::NoAnswer;
    }
    CertificateStatus result = CertificateStatus::NoAnswer;
    const int count = OCSP_resp_count(basic.get());
    for (int i = 0; i < count; ++i) {
        OCSP_SINGLERESP* single = OCSP_resp_get0(basic.get(), i);
        // The comparison covers the hash algorithm as well as the hashes and the serial number, so
        // an entry for the same certificate under another hash is passed over.
        if (OCSP_id_cmp(id, OCSP_SINGLERESP_get0_id(single)) != 0) {
            continue;
        }
        ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
        ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
        const int status =
            OCSP_single_get0_status(single, nullptr, nullptr, &thisUpdate, &nextUpdate);
        // Without nextUpdate an answer says nothing of how long it holds: an old one is stale.
        const long maxAge = nextUpdate == nullptr ? long(kOcspMaxAnswerAge.count()) : -1;
        // The skew of 300 seconds widens the validity period at both ends. The age limit is 604800
        // seconds, so an answer without nextUpdate from eight days ago is refused; -1 switches the
        // age check off. One entry for the id that is out of date discards the whole answer, even
        // after an earlier good one.
        if (OCSP_check_validity(thisUpdate, nextUpdate, kClockSkewSeconds, maxAge) != 1) {
            return CertificateStatus::NoAnswer;
        }
        // An unknown status leaves the result as it was, so on its own it ends as NoAnswer and the
        // next responder is asked.
        if (status == V_OCSP_CERTSTATUS_GOOD) {
            result = CertificateStatus::Good;
        } else if (status == V_OCSP_CERTSTATUS_REVOKED) {
            result = CertificateStatus::Revoked;
        }
    }
    return result;
}

CertificateStatus checkCertificateStatus(X509* issuer, X509* certificate, std::stop_token stop,
                                         const OcspLimits& limits) {
    if (issuer == nullptr) {
        diagnose("No issuer certificate specified");
        return CertificateStatus::NoAnswer;
    }
    // Failed checks leave OpenSSL errors behind; they must not reach later, unrelated callers.
    ERR_set_mark();
    OcspRequestPtr request(OCSP_REQUEST_new());
    // A null certificate gives no id and so ends in the error branch below, before its responder
    // addresses are read.
    OcspCertIdPtr id(certificate != nullptr ? OCSP_cert_to_id(EVP_sha1(), certificate, issuer)
                                            : nullptr);
    // The request takes over the id it is given, so it gets a duplicate; the original is kept to
    // find the matching entry in the answers.
    OCSP_CERTID* requestedId = id ? OCSP_CERTID_dup(id.get()) : nullptr;
    if (!request || requestedId == nullptr ||
        OCSP_request_add0_id(request.get(), requestedId) == nullptr) {
        // The duplicate still belongs to this function when adding it failed. Freeing null does
        // nothing, which covers the other ways into this branch.
        OCSP_CERTID_free(requestedId);
        diagnose("Error Creating OCSP request");
        // Each return after the mark was set has to pop to it, or the mark and the errors above it
        // would stay in the thread's queue.
        ERR_pop_to_mark();
        return CertificateStatus::NoAnswer;
    }

    CertificateStatus result = CertificateStatus::NoAnswer;
    StringStackPtr urls(X509_get1_ocsp(certificate));
    // A certificate that names no OCSP responder gives a null stack, so the loop does not run and
    // the result is NoAnswer.
    const int count = urls ? sk_OPENSSL_STRING_num(urls.get()) : 0;
    for (int i = 0; i < count && result == CertificateStatus::NoAnswer; ++i) {
        if (stop.stop_requested()) {
            break;
        }
        const std::optional<ResponderAddress> address =
            plainHttpAddress(sk_OPENSSL_STRING_value(urls.get(), i));
        if (!address) {
            continue;
        }
        // A fresh deadline for each responder: with the default of 60 seconds, three silent
        // responders can take three minutes in all.
        const Deadline deadline{Clock::now() + limits.query, stop};
        OcspResponsePtr response;
        const Query query = queryResponder(*address, request.get(), limits, deadline, response);
        // The loop runs only while there is no answer, so leaving it here returns NoAnswer.
        if (query == Query::Stopped) {
            break;
        }
        if (query == Query::Failed) {
            diagnose("Error querying OCSP responder");
            continue;
        }
        // The responder was reached but declined, for example with "try later"; such a response
        // has no status to read.
        if (OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
            continue;
        }
        result = readCertificateStatus(response.get(), id.get(), issuer);
    }
    ERR_pop_to_mark();
    return result;
}
