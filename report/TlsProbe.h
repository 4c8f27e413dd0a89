#pragma once

#include <QString>

#include <openssl/x509.h>

#include <chrono>
#include <stop_token>

// What one address answers: whether a connection could be made and, for https, how its TLS
// handshake went and which certificate the server showed.
struct ProbeResult {
    bool connected = false;  // the TCP connection was made
    bool handshake = false;  // (https) the TLS handshake finished
    bool verified = false;   // (https) the server's certificate chain and name were accepted
    QString protocol;        // e.g. "TLSv1.3"
    QString cipher;
    QString peerSubject;
    QString peerIssuer;
    QString peerExpiry;  // ISO 8601, UTC
    QString httpAnswer;  // (http) the status line of the answer to "GET /"
    QString error;       // why it stopped short; empty when everything worked
};

struct ProbeTarget {
    QString host;
    quint16 port = 443;
    bool tls = true;
    QString extraCaFile;  // trusted beside the system's anchors for the verification; may be empty
};

// Connects straight to the address (no proxy) and, for https, makes the TLS handshake and sends
// nothing; for http it asks "GET /" and reads the status line, since a server that serves one
// connection at a time (a small OCSP responder) would otherwise wait on an empty one. The
// certificate is verified as the program's transfers verify it, but a failure is reported rather
// than ending the probe early, so the report shows what the server presented. Every step is bounded
// by timeout; a stop request ends it within about a fifth of a second. Name resolution is the
// system's and is not bounded.
ProbeResult probeAddress(const ProbeTarget& target, std::chrono::milliseconds timeout,
                         const std::stop_token& stop);

// A certificate name as one line (RFC 2253 form).
QString distinguishedNameText(const X509_NAME* name);
