#include "token/Ocsp.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/x509v3.h>

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

void freeUrlList(STACK_OF(OPENSSL_STRING) * urls) {
    X509_email_free(urls);
}
void freeCertificateList(STACK_OF(X509) * certificates) {
    sk_X509_free(certificates);
}

using RequestPtr = Owned<OCSP_REQUEST, OCSP_REQUEST_free>;
using ResponsePtr = Owned<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using BasicResponsePtr = Owned<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using CertIdPtr = Owned<OCSP_CERTID, OCSP_CERTID_free>;
using BioPtr = Owned<BIO, BIO_free_all>;
using HttpContextPtr = Owned<OSSL_HTTP_REQ_CTX, OSSL_HTTP_REQ_CTX_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;
using UrlListPtr = Owned<STACK_OF(OPENSSL_STRING), freeUrlList>;
using CertificateListPtr = Owned<STACK_OF(X509), freeCertificateList>;

// Responses may be issued by a clock that runs slightly ahead or behind ours.
constexpr long kClockSkewSeconds = 5 * 60;

void diagnose(const char* line) {
    std::fprintf(stderr, "%s\n", line);
}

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
    if (tls == 0) {
        address = ResponderAddress{host, port, path};
        if (query != nullptr) {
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

enum class Wait { Ready, TimedOut, Failed };

Wait waitForSocket(int fd, bool forWriting, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    pollfd watched{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready = poll(&watched, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) {
            return Wait::Ready;
        }
        if (ready == 0) {
            return Wait::TimedOut;
        }
        if (errno != EINTR) {
            return Wait::Failed;
        }
    }
}

// Connection and HTTP exchange without blocking, so that every wait has a limit.
ResponsePtr queryResponder(const ResponderAddress& address, OCSP_REQUEST* request,
                           const OcspLimits& limits) {
    BioPtr connection(BIO_new_connect(address.host.c_str()));
    if (!connection || BIO_set_conn_port(connection.get(), address.port.c_str()) != 1) {
        diagnose("Error connecting BIO");
        return nullptr;
    }
    BIO_set_nbio(connection.get(), 1);
    const long connected = BIO_do_connect(connection.get());
    if (connected <= 0 && !BIO_should_retry(connection.get())) {
        diagnose("Error connecting BIO");
        return nullptr;
    }
    const int fd = static_cast<int>(BIO_get_fd(connection.get(), nullptr));
    if (fd < 0) {
        diagnose("Can't get connection fd");
        return nullptr;
    }
    if (connected <= 0) {
        const Wait wait = waitForSocket(fd, true, limits.connect);
        if (wait != Wait::Ready) {
            diagnose(wait == Wait::TimedOut ? "Timeout on connect" : "Select error");
            return nullptr;
        }
    }

    HttpContextPtr exchange(OSSL_HTTP_REQ_CTX_new(connection.get(), connection.get(), 0));
    if (!exchange ||
        OSSL_HTTP_REQ_CTX_set_request_line(exchange.get(), 1, nullptr, nullptr,
                                           address.path.c_str()) != 1 ||
        OSSL_HTTP_REQ_CTX_add1_header(exchange.get(), "Host", address.host.c_str()) != 1 ||
        OSSL_HTTP_REQ_CTX_set_expected(exchange.get(), nullptr, 1, 0, 0) != 1 ||
        OSSL_HTTP_REQ_CTX_set1_req(exchange.get(), "application/ocsp-request",
                                   ASN1_ITEM_rptr(OCSP_REQUEST),
                                   reinterpret_cast<const ASN1_VALUE*>(request)) != 1) {
        return nullptr;
    }
    for (;;) {
        ASN1_VALUE* answer = nullptr;
        const int step =
            OSSL_HTTP_REQ_CTX_nbio_d2i(exchange.get(), &answer, ASN1_ITEM_rptr(OCSP_RESPONSE));
        if (step == 1) {
            return ResponsePtr(reinterpret_cast<OCSP_RESPONSE*>(answer));
        }
        if (step == 0) {
            return nullptr;
        }
        bool forWriting = false;
        if (BIO_should_write(connection.get())) {
            forWriting = true;
        } else if (!BIO_should_read(connection.get())) {
            diagnose("Unexpected retry condition");
            return nullptr;
        }
        const Wait wait = waitForSocket(fd, forWriting, limits.wait);
        if (wait != Wait::Ready) {
            diagnose(wait == Wait::TimedOut ? "Timeout on request" : "Select error");
            return nullptr;
        }
    }
}

bool responseIsFromIssuer(OCSP_BASICRESP* response, X509* issuer) {
    // The issuer is the only trust anchor: its own signature, or that of a responder certificate
    // it signed with the OCSP-signing key usage, which OCSP_basic_verify insists on.
    StorePtr store(X509_STORE_new());
    CertificateListPtr known(sk_X509_new_null());
    if (!store || !known || X509_STORE_add_cert(store.get(), issuer) != 1 ||
        X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN) != 1 ||
        sk_X509_push(known.get(), issuer) <= 0) {
        return false;
    }
    return OCSP_basic_verify(response, known.get(), store.get(), 0) == 1;
}

}  // namespace

int readCertificateStatus(OCSP_RESPONSE* response, const OCSP_CERTID* id, X509* issuer) {
    BasicResponsePtr basic(OCSP_response_get1_basic(response));
    if (!basic || !responseIsFromIssuer(basic.get(), issuer)) {
        return CertificateStatus::NoAnswer;
    }
    int result = CertificateStatus::NoAnswer;
    const int count = OCSP_resp_count(basic.get());
    for (int i = 0; i < count; ++i) {
        OCSP_SINGLERESP* single = OCSP_resp_get0(basic.get(), i);
        if (OCSP_id_cmp(id, OCSP_SINGLERESP_get0_id(single)) != 0) {
            continue;
        }
        ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
        ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
        const int status =
            OCSP_single_get0_status(single, nullptr, nullptr, &thisUpdate, &nextUpdate);
        if (OCSP_check_validity(thisUpdate, nextUpdate, kClockSkewSeconds, -1) != 1) {
            return CertificateStatus::NoAnswer;
        }
        if (status == V_OCSP_CERTSTATUS_GOOD) {
            result = CertificateStatus::Good;
        } else if (status == V_OCSP_CERTSTATUS_REVOKED) {
            result = CertificateStatus::Revoked;
        }
    }
    return result;
}

int checkCertificateStatus(X509* issuer, X509* certificate, const OcspLimits& limits) {
    if (issuer == nullptr) {
        diagnose("No issuer certificate specified");
        return CertificateStatus::NoAnswer;
    }
    // Failed checks leave OpenSSL errors behind; they must not reach later, unrelated callers.
    ERR_set_mark();
    RequestPtr request(OCSP_REQUEST_new());
    CertIdPtr id(certificate != nullptr ? OCSP_cert_to_id(EVP_sha1(), certificate, issuer)
                                        : nullptr);
    OCSP_CERTID* requestedId = id ? OCSP_CERTID_dup(id.get()) : nullptr;
    if (!request || requestedId == nullptr ||
        OCSP_request_add0_id(request.get(), requestedId) == nullptr) {
        OCSP_CERTID_free(requestedId);
        diagnose("Error Creating OCSP request");
        ERR_pop_to_mark();
        return CertificateStatus::NoAnswer;
    }

    int result = CertificateStatus::NoAnswer;
    UrlListPtr urls(X509_get1_ocsp(certificate));
    const int count = urls ? sk_OPENSSL_STRING_num(urls.get()) : 0;
    for (int i = 0; i < count && result == CertificateStatus::NoAnswer; ++i) {
        const std::optional<ResponderAddress> address =
            plainHttpAddress(sk_OPENSSL_STRING_value(urls.get(), i));
        if (!address) {
            continue;
        }
        ResponsePtr response = queryResponder(*address, request.get(), limits);
        if (!response) {
            diagnose("Error querying OCSP responder");
            continue;
        }
        if (OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
            continue;
        }
        result = readCertificateStatus(response.get(), id.get(), issuer);
    }
    ERR_pop_to_mark();
    return result;
}
