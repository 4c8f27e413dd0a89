#include "platform/Proxy.h"

#include <QtGlobal>

namespace Proxy {

ProxySetting parse(const QString& text) {
    QString rest = text;
    rest.remove(QStringLiteral("http://"));
    rest.remove(QStringLiteral("https://"));
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        return {};
    }
    ProxySetting proxy;
    proxy.host = rest.left(colon);
    if (proxy.host.isEmpty()) {
        return {};
    }
    for (qsizetype i = colon + 1; i < rest.size() && rest[i].isDigit() && rest[i].unicode() < 0x80;
         ++i) {
        proxy.port = proxy.port * 10 + (rest[i].unicode() - '0');
        if (proxy.port > 65535) {
            proxy.port = 0;
            break;
        }
    }
    return proxy;
}

ProxySetting fromEnvironment() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const QString text = qEnvironmentVariable(name);
        if (!text.isEmpty()) {
            return parse(text);
        }
    }
    return {};
}

}  // namespace Proxy
