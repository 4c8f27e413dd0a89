#include "service/TokenWsClient.h"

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

// The engine's own send and receive hooks, wrapped by ours below.
struct EngineHooks {
    int (*writeHeader)(struct soap*, const char*, const char*) = nullptr;
    size_t (*receive)(struct soap*, char*, size_t) = nullptr;
    std::optional<std::string> heldConnection;
};

int writeHeldConnection(struct soap* soap, EngineHooks& hooks) {
    if (!hooks.heldConnection) {
        return SOAP_OK;
    }
    const std::string value = *hooks.heldConnection;
    hooks.heldConnection.reset();
    return hooks.writeHeader(soap, "Connection", value.c_str());
}

// The request headers go out in the protocol's order. The engine writes them in that order but
// for two details: it adds Accept-Encoding, which is dropped, and it writes Connection before
// Proxy-Authorization, so Connection is held back until the header after it.
int writeHeader(struct soap* soap, const char* key, const char* value) {
    EngineHooks& hooks = *static_cast<EngineHooks*>(soap->user);
    const auto is = [key](const char* name) {
        return key != nullptr && std::strcmp(key, name) == 0;
    };
    if (is("Accept-Encoding")) {
        return SOAP_OK;
    }
    if (is("Connection")) {
        hooks.heldConnection = value != nullptr ? value : "";
        return SOAP_OK;
    }
    if (is("Proxy-Authorization")) {
        const int error = hooks.writeHeader(soap, key, value);
        return error ? error : writeHeldConnection(soap, hooks);
    }
    const int error = writeHeldConnection(soap, hooks);
    return error ? error : hooks.writeHeader(soap, key, value);
}

// When a receive ends without data (time limit or closed connection), the engine closes TLS
// politely and waits up to five seconds for the peer's reply, which a stalled peer never sends.
// Shutting our reading side first makes that wait end at once, so the time limits hold.
size_t receive(struct soap* soap, char* buffer, size_t length) {
    const size_t received = static_cast<EngineHooks*>(soap->user)->receive(soap, buffer, length);
    if (received == 0 && soap_valid_socket(soap->socket)) {
        ::shutdown(soap->socket, SHUT_RD);
    }
    return received;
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
            if (error == SOAP_OK && wrapper.return_ != nullptr) {
                out = WireRecords::fromWire(*wrapper.return_);
            }
            return error;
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
    initialiseTlsOnce();
    // The context keeps pointers to these until it is gone, so they are declared before it.
    const WireNamespaces namespaces(settings.serviceNamespace.toStdString());
    const std::string endpoint = settings.endpoint.toStdString();
    const QByteArray action = soapAction(settings.serviceNamespace, operation);
    const std::string caFile = QFile::encodeName(settings.caFile).toStdString();
    const std::string proxyHost = settings.proxy.host.toStdString();
    EngineHooks hooks;

    TokenWSProxy proxy(kWireMode);
    struct soap* soap = proxy.soap;
    namespaces.install(soap);
    applyLimits(soap, settings.limits);
    hooks.writeHeader = soap->fposthdr;
    hooks.receive = soap->frecv;
    soap->user = &hooks;
    soap->fposthdr = writeHeader;
    soap->frecv = receive;

    CallResult result;
    // The address may come from the downloaded configuration: PINs and codes travel only over
    // TLS, so anything but an https address fails like an unreachable service.
    if (!settings.endpoint.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        result.error = SOAP_SSL_ERROR;
        return result;
    }
    X509_STORE* trust = TrustStore::shared(caFile);
    if (trust == nullptr) {
        result.error = SOAP_SSL_ERROR;
        return result;
    }
    if (soap_ssl_client_context(soap, kTlsFlags, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        result.error = soap->error;
        return result;
    }
    if (soap->ctx == nullptr) {
        result.error = SOAP_SSL_ERROR;
        return result;
    }
    SSL_CTX_set1_cert_store(soap->ctx, trust);
    if (!proxyHost.empty()) {
        soap->proxy_host = proxyHost.c_str();
        soap->proxy_port = settings.proxy.port;
        soap->proxy_userid = "";
        soap->proxy_passwd = "";
    }

    const Binding binding = bindingOf(operation);
    result.error = binding.send(proxy, endpoint.c_str(), action.constData(),
                                WireRecords::toWire(soap, request));
    if (result.error == SOAP_OK) {
        result.error = binding.receive(proxy, result.response);
    }
    return result;
}

CallResult readAnswer(ServiceOperation operation, const QByteArray& serviceNamespace,
                      const QByteArray& answer, const TransportLimits& limits) {
    const WireNamespaces namespaces(serviceNamespace.toStdString());
    std::istringstream input(answer.toStdString());

    TokenWSProxy proxy(kWireMode);
    namespaces.install(proxy.soap);
    applyLimits(proxy.soap, limits);
    proxy.soap->is = &input;

    CallResult result;
    result.error = bindingOf(operation).receive(proxy, result.response);
    return result;
}

}  // namespace TokenWsClient
