#include "service/TokenWsClient.h"

#include "platform/HttpsAddress.h"
#include "service/TrustStore.h"
#include "service/WireNamespaces.h"
#include "service/WireRecords.h"

#include "soapTokenWSProxy.h"

#include <QFile>

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>

namespace {

using TokenWs::TokenWSRequest;
using TokenWs::TokenWSResponse;

// The trust anchors come from TrustStore, not from the engine's own loading.
constexpr unsigned short kTlsFlags = SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION |
                                     SOAP_SSL_NO_DEFAULT_CA_PATH | SOAP_TLSv1_2 | SOAP_TLSv1_3;

// XML nesting of the deepest TokenWS answer is about ten levels; lists hold a handful of entries.
constexpr unsigned kMaxNesting = 64;
constexpr size_t kMaxListEntries = 10000;
// The engine compares each attribute of a start tag with every one before it, so a tag with a
// hundred thousand attributes costs half a minute; TokenWS answers have a handful per tag.
constexpr int kMaxAttributesPerTag = 32;

void initialiseTlsOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        soap_ssl_init();
        // A peer that closes while we write must give an error code, not end the process; TLS
        // writes go through the socket without MSG_NOSIGNAL.
        std::signal(SIGPIPE, SIG_IGN);
    });
}

void applyLimits(struct soap* soap, const TransportLimits& limits) {
    soap->connect_timeout = limits.connectSeconds;
    soap->send_timeout = limits.sendSeconds;
    soap->recv_timeout = limits.receiveSeconds;
    soap->transfer_timeout = limits.transferSeconds;
    soap->recv_maxlength = ULONG64(limits.maxAnswerBytes);
    soap->maxlength = long(limits.maxAnswerBytes);
    soap->maxlevel = kMaxNesting;
    soap->maxoccurs = kMaxListEntries;
    soap->socket_flags = MSG_NOSIGNAL;
}

// Counts the attributes of each start tag as the answer arrives, before the engine parses it. A
// "<" cannot stand inside an attribute value, so every one starts the count afresh; "=" outside
// quotes ends an attribute's name.
class AttributeCounter {
public:
    // False once a tag has more attributes than the limit.
    bool accept(const char* data, size_t size) {
        const char* const end = data + size;
        for (const char* p = data; p < end; ++p) {
            if (*p == '<') {
                inTag_ = true;
                quote_ = 0;
                attributes_ = 0;
            } else if (!inTag_) {
                p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
                if (p == nullptr) {
                    return true;
                }
                --p;
            } else if (quote_ != 0) {
                quote_ = *p == quote_ ? 0 : quote_;
            } else if (*p == '"' || *p == '\'') {
                quote_ = *p;
            } else if (*p == '>') {
                inTag_ = false;
            } else if (*p == '=' && ++attributes_ > kMaxAttributesPerTag) {
                return false;
            }
        }
        return true;
    }

private:
    bool inTag_ = false;
    char quote_ = 0;
    int attributes_ = 0;
};

// Shuts the call's connection down from the thread that asks for a stop. The call's thread names
// its socket whenever one of our hooks runs on it, and forgets it under the same lock just before
// the socket is closed, so a stop never reaches a descriptor number the process has reused.
class ConnectionStopper {
public:
    void attach(SOAP_SOCKET socket) {
        if (!soap_valid_socket(socket)) {
            return;
        }
        std::lock_guard lock(mutex_);
        socket_ = socket;
        if (stopped_) {
            ::shutdown(socket_, SHUT_RDWR);
        }
    }

    template <class Close>
    int close(SOAP_SOCKET socket, Close close) {
        std::lock_guard lock(mutex_);
        if (socket_ == socket) {
            socket_ = SOAP_INVALID_SOCKET;
        }
        return close();
    }

    // Blocked reads, writes and TLS handshakes then end at once, and nothing more goes out.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        if (soap_valid_socket(socket_)) {
            ::shutdown(socket_, SHUT_RDWR);
        }
    }

    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    mutable std::mutex mutex_;
    SOAP_SOCKET socket_ = SOAP_INVALID_SOCKET;
    bool stopped_ = false;
};

// What our hooks need, reached through soap->user: the engine's own hooks that they wrap, and the
// state of one exchange.
struct Exchange {
    int (*writeHeader)(struct soap*, const char*, const char*) = nullptr;
    size_t (*receive)(struct soap*, char*, size_t) = nullptr;
    int (*parseHeader)(struct soap*, const char*, const char*) = nullptr;
    int (*closeSocket)(struct soap*, SOAP_SOCKET) = nullptr;
    std::optional<std::string> heldConnection;
    AttributeCounter attributes;
    int refusal = SOAP_OK;  // why our hooks refused the answer
    ConnectionStopper stopper;
};

Exchange& exchangeOf(struct soap* soap) {
    return *static_cast<Exchange*>(soap->user);
}

int writeHeldConnection(struct soap* soap, Exchange& exchange) {
    if (!exchange.heldConnection) {
        return SOAP_OK;
    }
    const std::string value = *exchange.heldConnection;
    exchange.heldConnection.reset();
    return exchange.writeHeader(soap, "Connection", value.c_str());
}

// The request headers go out in the protocol's order. The engine writes them in that order but
// for two details: it adds Accept-Encoding, which is dropped, and it writes Connection before
// Proxy-Authorization, so Connection is held back until the header after it.
int writeHeader(struct soap* soap, const char* key, const char* value) {
    Exchange& exchange = exchangeOf(soap);
    exchange.stopper.attach(soap->socket);
    const auto is = [key](const char* name) {
        return key != nullptr && std::strcmp(key, name) == 0;
    };
    if (is("Accept-Encoding")) {
        return SOAP_OK;
    }
    if (is("Connection")) {
        exchange.heldConnection = value != nullptr ? value : "";
        return SOAP_OK;
    }
    if (is("Proxy-Authorization")) {
        const int error = exchange.writeHeader(soap, key, value);
        return error ? error : writeHeldConnection(soap, exchange);
    }
    const int error = writeHeldConnection(soap, exchange);
    return error ? error : exchange.writeHeader(soap, key, value);
}

// When a receive ends without data (time limit or closed connection), the engine closes TLS
// politely and waits up to five seconds for the peer's reply, which a stalled peer never sends.
// Shutting our reading side first makes that wait end at once, so the time limits hold.
size_t receive(struct soap* soap, char* buffer, size_t length) {
    Exchange& exchange = exchangeOf(soap);
    exchange.stopper.attach(soap->socket);
    const size_t received = exchange.receive(soap, buffer, length);
    if (received == 0 && soap_valid_socket(soap->socket)) {
        ::shutdown(soap->socket, SHUT_RD);
    }
    return received;
}

int closeSocket(struct soap* soap, SOAP_SOCKET socket) {
    Exchange& exchange = exchangeOf(soap);
    return exchange.stopper.close(socket, [&] { return exchange.closeSocket(soap, socket); });
}

// Refuses the answer being read. The connection is shut at once: whatever the engine does next
// (it drains a TLS connection before closing it), nothing more of the answer is read.
int refuseAnswer(struct soap* soap, int error) {
    exchangeOf(soap).refusal = error;
    if (soap_valid_socket(soap->socket)) {
        ::shutdown(soap->socket, SHUT_RDWR);
    }
    return error;
}

// An answer that announces more than the limit is refused before its body is read.
int parseHeader(struct soap* soap, const char* key, const char* value) {
    const int error = exchangeOf(soap).parseHeader(soap, key, value);
    if (error == SOAP_OK && key != nullptr && soap_tag_cmp(key, "Content-Length") == 0 &&
        soap->length > soap->recv_maxlength) {
        return refuseAnswer(soap, SOAP_LENGTH);
    }
    return error;
}

// Sees the answer's bytes as they arrive, after chunking and compression are undone.
int scanAnswer(struct soap* soap, const char* data, size_t length) {
    if (!exchangeOf(soap).attributes.accept(data, length)) {
        return refuseAnswer(soap, SOAP_SYNTAX_ERROR);
    }
    return SOAP_OK;
}

// The hooks every answer is read with, from a connection or from memory.
void installReading(struct soap* soap, Exchange& exchange) {
    soap->user = &exchange;
    exchange.parseHeader = soap->fparsehdr;
    soap->fparsehdr = parseHeader;
    soap->fpreparerecv = scanAnswer;
}

void installConnection(struct soap* soap, Exchange& exchange) {
    exchange.writeHeader = soap->fposthdr;
    soap->fposthdr = writeHeader;
    exchange.receive = soap->frecv;
    soap->frecv = receive;
    exchange.closeSocket = soap->fclosesocket;
    soap->fclosesocket = closeSocket;
}

// The TLS handshake runs inside the engine's connect, with no hook of its own: the TLS context
// tells us its socket when it starts, so that a stop can end a handshake the server never answers.
int exchangeIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void onTlsState(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_START) != 0) {
        auto* exchange =
            static_cast<Exchange*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), exchangeIndex()));
        exchange->stopper.attach(SSL_get_fd(ssl));
    }
}

// The outcome of reading an answer. Only a 200 answer carries the operation's answer, and one
// without responseCode is broken.
int judgeAnswer(struct soap* soap, int error, const ns1__tokenWSResponse* answer,
                std::optional<TokenWSResponse>& out) {
    if (exchangeOf(soap).refusal != SOAP_OK) {
        return exchangeOf(soap).refusal;
    }
    if (error != SOAP_OK) {
        return error;
    }
    if (soap->status != 200) {
        return soap->status != 0 ? soap->status : SOAP_HTTP_ERROR;
    }
    if (answer != nullptr) {
        out = WireRecords::fromWire(*answer);
        if (!out) {
            return SOAP_OCCURS;
        }
    }
    return SOAP_OK;
}

// The generated send and receive functions of one operation, behind one signature.
struct Binding {
    int (*send)(TokenWSProxy&, const char* endpoint, const char* action, ns1__tokenWSRequest*);
    int (*receive)(TokenWSProxy&, std::optional<TokenWSResponse>&);
};

template <class Request, class Response,
          int (TokenWSProxy::*Send)(const char*, const char*, Request*),
          int (TokenWSProxy::*Receive)(Response&)>
Binding bind() {
    return {
        [](TokenWSProxy& proxy, const char* endpoint, const char* action,
           ns1__tokenWSRequest* body) {
            Request wrapper;
            wrapper.tokenWSRequest = body;
            return (proxy.*Send)(endpoint, action, &wrapper);
        },
        [](TokenWSProxy& proxy, std::optional<TokenWSResponse>& out) {
            Response wrapper;
            const int error = (proxy.*Receive)(wrapper);
            return judgeAnswer(proxy.soap, error, wrapper.return_, out);
        },
    };
}

#define TM_BINDING(name)                                                 \
    bind<ns1__##name, ns1__##name##Response, &TokenWSProxy::send_##name, \
         &TokenWSProxy::recv_##name>()

Binding bindingOf(ServiceOperation operation) {
    switch (operation) {
        case ServiceOperation::GetTokenInfo:
            return TM_BINDING(getTokenInfo);
        case ServiceOperation::SetStatusInfo:
            return TM_BINDING(setStatusInfo);
        case ServiceOperation::GetRequest:
            return TM_BINDING(getRequest);
        case ServiceOperation::GetCertificationProfilesAndCAs:
            return TM_BINDING(getCertificationProfilesAndCAs);
        case ServiceOperation::SendCsr:
            return TM_BINDING(sendCsr);
        case ServiceOperation::RequestCertificate:
            return TM_BINDING(requestCertificate);
        case ServiceOperation::RequestUnlock:
            return TM_BINDING(requestUnlock);
        case ServiceOperation::GetCustomerInfo:
            return TM_BINDING(getCustomerInfo);
        case ServiceOperation::SetCustomerInfo:
            return TM_BINDING(setCustomerInfo);
        case ServiceOperation::GetDigitalCertification:
            return TM_BINDING(getDigitalCertification);
    }
    return TM_BINDING(getTokenInfo);
}

#undef TM_BINDING

}  // namespace

namespace TokenWsClient {

CallResult call(const TransportSettings& settings, ServiceOperation operation,
                const TokenWSRequest& request) {
    CallResult result;
    // The address may come from the downloaded configuration: PINs and codes travel only over
    // TLS, and nothing of the address but a plain https URL may reach the request.
    if (!HttpsAddress::isValid(settings.endpoint)) {
        result.error = SOAP_SSL_ERROR;
        return result;
    }
    initialiseTlsOnce();
    const TrustStore::Store trust =
        TrustStore::shared(QFile::encodeName(settings.caFile).toStdString());
    if (!trust) {
        result.error = SOAP_SSL_ERROR;
        return result;
    }
    // The context keeps pointers to these until it is gone, so they are declared before it.
    const WireNamespaces namespaces(settings.serviceNamespace.toStdString());
    const std::string endpoint = settings.endpoint.toStdString();
    const QByteArray action = soapAction(settings.serviceNamespace, operation);
    const std::string proxyHost = settings.proxy.host.toStdString();
    const std::string proxyUser = settings.proxy.user.toStdString();
    const std::string proxyPassword = settings.proxy.password.toStdString();
    Exchange exchange;

    TokenWSProxy proxy(kWireMode);
    struct soap* soap = proxy.soap;
    namespaces.install(soap);
    applyLimits(soap, settings.limits);
    installReading(soap, exchange);
    installConnection(soap, exchange);
    if (soap_ssl_client_context(soap, kTlsFlags, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        result.error = soap->error;
        return result;
    }
    if (soap->ctx == nullptr) {
        result.error = SOAP_SSL_ERROR;
        return result;
    }
    SSL_CTX_set1_cert_store(soap->ctx, trust.get());
    SSL_CTX_set_ex_data(soap->ctx, exchangeIndex(), &exchange);
    SSL_CTX_set_info_callback(soap->ctx, onTlsState);
    if (!proxyHost.empty()) {
        soap->proxy_host = proxyHost.c_str();
        soap->proxy_port = settings.proxy.port;
        soap->proxy_userid = proxyUser.c_str();
        soap->proxy_passwd = proxyPassword.c_str();
    }

    // Declared after the context, so it is gone before the context closes its socket.
    const std::stop_callback onStop(settings.stop, [&exchange] { exchange.stopper.stop(); });
    if (!exchange.stopper.stopped()) {
        const Binding binding = bindingOf(operation);
        result.error = binding.send(proxy, endpoint.c_str(), action.constData(),
                                    WireRecords::toWire(soap, request));
        if (result.error == SOAP_OK) {
            result.error = binding.receive(proxy, result.response);
        }
    }
    if (exchange.stopper.stopped()) {
        result.error = result.error != SOAP_OK ? result.error : SOAP_EOF;
        result.response.reset();
    }
    return result;
}

CallResult readAnswer(ServiceOperation operation, const QByteArray& serviceNamespace,
                      const QByteArray& answer, const TransportLimits& limits) {
    const WireNamespaces namespaces(serviceNamespace.toStdString());
    std::istringstream input(answer.toStdString());

    Exchange exchange;

    TokenWSProxy proxy(kWireMode);
    namespaces.install(proxy.soap);
    applyLimits(proxy.soap, limits);
    installReading(proxy.soap, exchange);
    proxy.soap->is = &input;

    CallResult result;
    result.error = bindingOf(operation).receive(proxy, result.response);
    return result;
}

}  // namespace TokenWsClient
