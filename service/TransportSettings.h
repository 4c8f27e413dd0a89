#pragma once

#include "platform/Proxy.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <stop_token>

// Limits of one service call. Each has to be finite: a call made for the window must not hang it,
// and an answer must not fill the memory.
struct TransportLimits {
    int connectSeconds = 15;
    int sendSeconds = 30;       // longest stall while sending
    int receiveSeconds = 30;    // longest stall while receiving
    int transferSeconds = 120;  // whole request, and whole answer
    qint64 maxAnswerBytes = 32 * 1024 * 1024;
};

// How one call reaches the service.
struct TransportSettings {
    QString endpoint;             // https URL, path "/TokenService/TokenWS"
    QByteArray serviceNamespace;  // ends with "/"
    QString caFile;               // trust anchors beside the system's; may be empty
    ProxySetting proxy;
    TransportLimits limits;
    // A stop request ends the call within about a second, as a failure, and nothing more is sent;
    // only a TCP connect that gets no answer at all runs on to its own limit first.
    std::stop_token stop;
};
