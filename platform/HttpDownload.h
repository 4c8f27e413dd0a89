#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <stop_token>

// Limits of one HTTPS exchange. All of them are finite, so a server that stalls or trickles can
// hold the caller only for a bounded time.
struct HttpLimits {
    std::chrono::milliseconds connect{15000};  // name resolution, TCP and TLS set-up
    std::chrono::milliseconds stall{20000};    // longest stretch without a byte received
    std::chrono::milliseconds total{60000};    // the whole exchange, redirects included
};

struct HttpRequest {
    QString url;  // https only, for the request and every redirect
    QByteArray userAgent;
    QString extraCaFile;        // trusted beside the system's anchors; may be empty
    bool reload = false;        // ask every cache on the way for a fresh copy
    bool headersOnly = false;   // only see whether the address answers (HEAD)
    qint64 maxBytes = 1 << 20;  // a longer body fails the exchange
    HttpLimits limits;
    // A stop request ends the exchange within about a second, as a failure; nothing more is sent.
    std::stop_token stop;
    // When set, the body goes here piece by piece instead of into HttpResponse::body, so a large
    // file never sits in memory whole; returning false ends the exchange as a failure. Called on
    // the calling thread; maxBytes still caps the total.
    std::function<bool(const char* data, qsizetype size)> sink;
    // Called on the calling thread each time body bytes arrive; expected is -1 when the server
    // announced no length.
    std::function<void(qint64 received, qint64 expected)> progress;
};

struct HttpResponse {
    bool answered = false;  // a complete answer arrived over a verified connection, any status
    long status = 0;
    QByteArray headers;         // raw header lines of the last answer (after redirects)
    QByteArray body;            // empty when the request had a sink
    qint64 contentLength = -1;  // the length the last answer announced; -1 when none
    QString error;              // why there is no answer; empty when answered
};

// HTTPS downloads with libcurl: one easy handle per exchange, server certificate and host name
// always verified, TLS 1.2 or newer. Safe to call from several threads at once.
namespace HttpDownload {

HttpResponse get(const HttpRequest& request);

}  // namespace HttpDownload
