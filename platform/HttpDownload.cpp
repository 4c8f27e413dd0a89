#include "platform/HttpDownload.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace {

constexpr char kCancelled[] = "the download was cancelled";

// Header lines beyond this are not a configuration or update server we want to talk to.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

// libcurl and the libraries it pulls in (TLS, Kerberos, LDAP...) are loaded on the first download,
// not at program start: most runs download once per insertion, and the window should open
// without paying for them.
struct CurlLibrary {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    decltype(&curl_easy_strerror) strerror = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// The loaded library, or null when it cannot be loaded; loaded and initialised once.
const CurlLibrary* curlLibrary() {
    static const CurlLibrary* loaded = []() -> const CurlLibrary* {
        void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        static CurlLibrary curl;
        if (library == nullptr || !resolve(library, "curl_global_init", curl.globalInit) ||
            !resolve(library, "curl_easy_init", curl.easyInit) ||
            !resolve(library, "curl_easy_setopt", curl.setopt) ||
            !resolve(library, "curl_easy_perform", curl.perform) ||
            !resolve(library, "curl_easy_getinfo", curl.getinfo) ||
            !resolve(library, "curl_easy_strerror", curl.strerror) ||
            !resolve(library, "curl_easy_cleanup", curl.cleanup) ||
            !resolve(library, "curl_slist_append", curl.slistAppend) ||
            !resolve(library, "curl_slist_free_all", curl.slistFreeAll) ||
            curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            return nullptr;
        }
        return &curl;
    }();
    return loaded;
}

// The state of one exchange that libcurl's callbacks share.
struct Transfer {
    const CurlLibrary* lib = nullptr;
    CURL* handle = nullptr;
    qint64 maxBytes = 0;
    std::stop_token stop;
    std::function<bool(const char*, qsizetype)> sink;
    std::function<void(qint64, qint64)> progress;
    qint64 received = 0;
    QByteArray body;
    QByteArray headers;
    bool tooLarge = false;
    bool headersTooLarge = false;
    bool receiverFailed = false;

    // The length the current answer announced; -1 when it gave none.
    qint64 announcedLength() const {
        curl_off_t length = -1;
        if (lib->getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
            return -1;
        }
        return qint64(length);
    }
};

// libcurl calls these from C: they must not throw, and returning a short count aborts the
// transfer. libcurl 7.88 does not stop a running body at CURLOPT_MAXFILESIZE when the server sent
// no length, so the cap is enforced here.
size_t writeBody(char* data, size_t size, size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (qint64(bytes) > transfer->maxBytes - transfer->received) {
        transfer->tooLarge = true;
        return 0;
    }
    try {
        if (transfer->sink) {
            if (!transfer->sink(data, qsizetype(bytes))) {
                transfer->receiverFailed = true;
                return 0;
            }
        } else {
            transfer->body.append(data, qsizetype(bytes));
        }
        transfer->received += qint64(bytes);
        if (transfer->progress && bytes > 0) {
            transfer->progress(transfer->received, transfer->announcedLength());
        }
    } catch (...) {
        // Out of memory, or a sink or progress callback that threw: nothing may cross into C.
        transfer->receiverFailed = true;
        return 0;
    }
    return bytes;
}

size_t writeHeader(char* data, size_t size, size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        // Each answer of a redirect chain starts with its status line; keep only the last one.
        if (bytes >= 5 && std::equal(data, data + 5, "HTTP/")) {
            transfer->headers.clear();
        }
        if (transfer->headers.size() + qsizetype(bytes) > kMaxHeaderBytes) {
            transfer->headersTooLarge = true;
            return 0;
        }
        transfer->headers.append(data, qsizetype(bytes));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return bytes;
}

// libcurl calls this about once a second even while nothing arrives, from name resolution on; a
// non-zero result aborts the transfer.
int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curlLibrary()->cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curlLibrary()->slistFreeAll(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// A header that cannot be added (no memory) is left out; the list stays whole.
void appendHeader(HeaderList& list, const char* line) {
    if (curl_slist* head = curlLibrary()->slistAppend(list.get(), line)) {
        list.release();
        list.reset(head);
    }
}

// Sets options one after the other until libcurl refuses one; from then on nothing is set and the
// exchange must not start. An older libcurl refuses options it does not know, and going on without
// them would, for instance, follow a redirect to plain http.
class OptionSetter {
public:
    OptionSetter(const CurlLibrary& lib, CURL* handle) : lib_(lib), handle_(handle) {}

    template <typename Value>
    OptionSetter& set(CURLoption option, Value value) {
        if (result_ == CURLE_OK) {
            result_ = lib_.setopt(handle_, option, value);
            lastOption_ = option;
        }
        return *this;
    }

    // Why the first refused option was refused; empty when every option was set.
    QString failure() const {
        if (result_ == CURLE_OK) {
            return {};
        }
        return QStringLiteral("libcurl refused option %1: %2")
            .arg(int(lastOption_))
            .arg(QString::fromUtf8(lib_.strerror(result_)));
    }

private:
    const CurlLibrary& lib_;
    CURL* handle_;
    CURLcode result_ = CURLE_OK;
    CURLoption lastOption_ = CURLOPT_URL;  // the refused one when result_ is not CURLE_OK
};

long milliseconds(std::chrono::milliseconds value) {
    return long(std::max<std::chrono::milliseconds::rep>(value.count(), 1));
}

long wholeSeconds(std::chrono::milliseconds value) {
    return long(std::max<std::chrono::milliseconds::rep>((value.count() + 999) / 1000, 1));
}

}  // namespace

namespace HttpDownload {

HttpResponse get(const HttpRequest& request) {
    HttpResponse response;
    const CurlLibrary* lib = curlLibrary();
    if (lib == nullptr) {
        response.error = QStringLiteral("libcurl could not be loaded");
        return response;
    }
    std::unique_ptr<CURL, EasyDeleter> curl(lib->easyInit());
    if (!curl) {
        response.error = QStringLiteral("libcurl could not start a transfer");
        return response;
    }
    CURL* h = curl.get();
    Transfer transfer;
    transfer.lib = lib;
    transfer.handle = h;
    transfer.maxBytes = request.maxBytes;
    transfer.stop = request.stop;
    transfer.sink = request.sink;
    transfer.progress = request.progress;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    const QByteArray url = request.url.toUtf8();
    const QByteArray caFile = request.extraCaFile.toLocal8Bit();
    HeaderList headers;
    if (request.reload) {
        appendHeader(headers, "Cache-Control: no-cache");
        appendHeader(headers, "Pragma: no-cache");
    }

    OptionSetter options(*lib, h);
    options.set(CURLOPT_URL, url.constData())
        .set(CURLOPT_PROTOCOLS_STR, "https")
        .set(CURLOPT_REDIR_PROTOCOLS_STR, "https")
        .set(CURLOPT_FOLLOWLOCATION, 1L)
        .set(CURLOPT_MAXREDIRS, 5L)
        .set(CURLOPT_SSL_VERIFYPEER, 1L)
        .set(CURLOPT_SSL_VERIFYHOST, 2L)
        .set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!caFile.isEmpty()) {
        // Replaces only the default bundle file; the system's certificate directory stays
        // trusted, so the file adds anchors rather than narrowing the trust to them.
        options.set(CURLOPT_CAINFO, caFile.constData());
    }
    options.set(CURLOPT_USERAGENT, request.userAgent.constData())
        .set(CURLOPT_HTTPHEADER, headers.get())
        .set(CURLOPT_NOBODY, request.headersOnly ? 1L : 0L)
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.limits.connect))
        .set(CURLOPT_TIMEOUT_MS, milliseconds(request.limits.total))
        .set(CURLOPT_LOW_SPEED_LIMIT, 1L)
        .set(CURLOPT_LOW_SPEED_TIME, wholeSeconds(request.limits.stall));
    if (!request.headersOnly) {
        // Refuses an announced length at once; the write callback catches the rest.
        options.set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maxBytes));
    }
    options.set(CURLOPT_WRITEFUNCTION, writeBody)
        .set(CURLOPT_WRITEDATA, &transfer)
        .set(CURLOPT_HEADERFUNCTION, writeHeader)
        .set(CURLOPT_HEADERDATA, &transfer)
        .set(CURLOPT_XFERINFOFUNCTION, checkStop)
        .set(CURLOPT_XFERINFODATA, &transfer)
        .set(CURLOPT_NOPROGRESS, 0L)
        .set(CURLOPT_ERRORBUFFER, errorBuffer);
    if (const QString refused = options.failure(); !refused.isEmpty()) {
        response.error = refused;
        return response;
    }
    if (request.stop.stop_requested()) {
        response.error = QString::fromLatin1(kCancelled);
        return response;
    }

    const CURLcode result = lib->perform(h);
    lib->getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.contentLength = transfer.announcedLength();
    response.headers = transfer.headers;
    if (result == CURLE_OK) {
        response.answered = true;
        response.body = std::move(transfer.body);
        return response;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        response.error = QString::fromLatin1(kCancelled);
    } else if (transfer.receiverFailed) {
        response.error = QStringLiteral("the download could not be saved");
    } else if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        response.error = QStringLiteral("the answer is larger than %1 bytes").arg(request.maxBytes);
    } else if (transfer.headersTooLarge) {
        response.error =
            QStringLiteral("the answer's headers are larger than %1 bytes").arg(kMaxHeaderBytes);
    } else {
        response.error =
            QString::fromUtf8(errorBuffer[0] != 0 ? errorBuffer : lib->strerror(result));
    }
    return response;
}

}  // namespace HttpDownload
