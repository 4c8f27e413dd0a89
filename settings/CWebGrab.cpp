/*
 * Fetches one text file over HTTP and hands it back as a decoded string. CWebGrab::download resets
 * the last results, creates the session on its first call and reuses it afterwards; the session
 * combines the arguments with its own agent and CA file into one HttpDownload::get request.
 * Status, headers and error text stay in the object until the next download.
 */
#include "settings/CWebGrab.h"

#include <utility>

CWebGrabSession::CWebGrabSession(QByteArray agent, QString extraCaFile)
    : agent_(std::move(agent)), extraCaFile_(std::move(extraCaFile)) {}

HttpResponse CWebGrabSession::open(const QString& url, bool reload, bool headersOnly,
                                   qint64 maxBytes, const HttpLimits& limits,
                                   std::stop_token stop) const {
    HttpRequest request;
    request.url = url;
    request.userAgent = agent_;
    request.extraCaFile = extraCaFile_;
    request.reload = reload;
    request.headersOnly = headersOnly;
    request.maxBytes = maxBytes;
    request.limits = limits;
    request.stop = std::move(stop);
    return HttpDownload::get(request);
}

CWebGrab::CWebGrab(QString extraCaFile) : extraCaFile_(std::move(extraCaFile)) {}

bool CWebGrab::download(const QString& url, QString& text, std::stop_token stop) {
    errorText_.clear();
    text.clear();
    statusCode_ = 0;
    rawHeaders_.clear();
    if (!session_) {
        session_ =
            std::make_unique<CWebGrabSession>(QByteArrayLiteral("DownloadConfig"), extraCaFile_);
    }
    HttpResponse response =
        session_->open(url, false, false, kMaxFileSize, limits_, std::move(stop));
    // Stored before the check below, so a failed download also leaves whatever status and headers
    // came with the response.
    statusCode_ = response.status;
    rawHeaders_ = std::move(response.headers);
    if (!response.answered) {
        errorText_ = response.error;
        return false;
    }
    text = decodeBody(response.body);
    return true;
}

QString CWebGrab::decodeBody(QByteArrayView body) {
    if (body.startsWith("\xEF\xBB\xBF")) {
        body = body.sliced(3);
    }
    return QString::fromUtf8(body);
}
