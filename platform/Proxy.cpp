/*
 * Turns a proxy text into host, port and credentials, taking the text from the environment when
 * asked. fromEnvironment picks one variable and hands its text to parse, which strips the scheme,
 * the path and the user part in that order and splits what is left into host and port. An unusable
 * text gives a default ProxySetting, which callers read as a direct connection.
 */
#include "platform/Proxy.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>

namespace {

// The scheme before "://", or an empty view when the text starts with none.
QStringView schemeOf(QStringView text) {
    const qsizetype end = text.indexOf(u"://");
    if (end <= 0 || !text[0].isLetter()) {
        return {};
    }
    const QStringView scheme = text.first(end);
    for (const QChar c : scheme) {
        // Checking each character keeps a "://" further on, after a ":" or "@", from being taken
        // for the end of a scheme.
        if (c.unicode() > 0x7F || !(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.')) {
            return {};
        }
    }
    return scheme;
}

bool isHttpScheme(QStringView scheme) {
    return scheme.isEmpty() || scheme.compare(u"http", Qt::CaseInsensitive) == 0 ||
           scheme.compare(u"https", Qt::CaseInsensitive) == 0;
}

QString decoded(QStringView escaped) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(escaped.toUtf8()));
}

}  // namespace

namespace Proxy {

ProxySetting parse(const QString& text) {
    const QStringView scheme = schemeOf(text);
    if (!isHttpScheme(scheme)) {
        return {};
    }
    QStringView rest = QStringView(text).sliced(scheme.isEmpty() ? 0 : scheme.size() + 3);
    if (const qsizetype slash = rest.indexOf(u'/'); slash >= 0) {
        rest = rest.first(slash);
    }
    ProxySetting proxy;
    // The last "@" ends the user part, so a raw "@" inside a password survives. Splitting comes
    // before decoding: in "ann:p%3Aw@box:3128" the password becomes "p:w".
    if (const qsizetype at = rest.lastIndexOf(u'@'); at >= 0) {
        const QStringView userInfo = rest.first(at);
        const qsizetype colon = userInfo.indexOf(u':');
        proxy.user = decoded(colon < 0 ? userInfo : userInfo.first(colon));
        proxy.password = colon < 0 ? QString() : decoded(userInfo.sliced(colon + 1));
        rest = rest.sliced(at + 1);
    }
    const qsizetype colon = rest.indexOf(u':');
    if (colon <= 0) {
        return {};
    }
    proxy.host = rest.first(colon).toString();
    for (qsizetype i = colon + 1; i < rest.size() && rest[i] >= u'0' && rest[i] <= u'9'; ++i) {
        proxy.port = proxy.port * 10 + (rest[i].unicode() - u'0');
        // Stopping here also keeps the int from overflowing: 99999 is dropped at its fifth digit.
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
        if (text.isEmpty()) {
            continue;
        }
        const QStringView scheme = schemeOf(text);
        if (!isHttpScheme(scheme)) {
            // Only the scheme is named: the rest of the text may hold a password.
            std::fprintf(stderr,
                         "%s names a %s proxy; service calls use only http proxies and go direct\n",
                         name, scheme.toLatin1().constData());
        }
        // The first non-empty variable decides, even when it yields no proxy; later ones are not
        // tried.
        return parse(text);
    }
    return {};
}

}  // namespace Proxy
