#pragma once

#include "platform/HttpDownload.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <stop_token>

// What every download of one downloader shares: the agent name the server sees and the trust
// anchors beside the system's. Proxies come from the environment (https_proxy and the like).
class CWebGrabSession {
public:
    CWebGrabSession(QByteArray agent, QString extraCaFile);

    // One exchange with the address; the server's certificate and host name are always checked.
    // A stop request ends it within about a second, as a failure.
    HttpResponse open(const QString& url, bool reload, bool headersOnly, qint64 maxBytes,
                      const HttpLimits& limits, std::stop_token stop = {}) const;

private:
    QByteArray agent_;
    QString extraCaFile_;
};

// Downloads the configuration file of the download area, as the agent "DownloadConfig".
class CWebGrab {
public:
    // A body larger than this fails the download: the file holds a handful of short lines.
    static constexpr qint64 kMaxFileSize = 1 << 20;

    explicit CWebGrab(QString extraCaFile);

    // Clears the last results, then fetches the address. True when a complete answer arrived,
    // whatever its HTTP status: an error page is a file without keys. text gets the body decoded
    // from UTF-8, without a leading byte-order mark. A stop request ends the download within about
    // a second, as a failure.
    bool download(const QString& url, QString& text, std::stop_token stop = {});

    // A downloaded body as text: UTF-8 without a leading byte-order mark; invalid sequences
    // become replacement characters.
    static QString decodeBody(QByteArrayView body);

    // Replaces the default time limits of the following downloads.
    void setTimeLimits(const HttpLimits& limits) { limits_ = limits; }

    long statusCode() const { return statusCode_; }
    const QByteArray& rawHeaders() const { return rawHeaders_; }
    const QString& errorText() const { return errorText_; }

private:
    QString extraCaFile_;
    std::unique_ptr<CWebGrabSession> session_;  // created on first use
    HttpLimits limits_;
    long statusCode_ = 0;
    QByteArray rawHeaders_;
    QString errorText_;
};
