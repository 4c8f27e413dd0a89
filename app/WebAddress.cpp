/*
 * Parses trimmed text strictly and lets it through only as an http or https URL with a host.
 */
#include "app/WebAddress.h"

namespace WebAddress {

std::optional<QUrl> forBrowser(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        return std::nullopt;
    }
    return url;
}

}  // namespace WebAddress
