/*
 * Decides whether a text is a plain https address by cutting it into parts and testing each
 * against a fixed set of characters. isValid takes off the scheme, splits authority from path at
 * the first slash, then splits off a port, and hands the pieces to the small predicates above it.
 * Nothing is decoded, normalised or stored, so the answer depends on the text alone.
 */
#include "platform/HttpsAddress.h"

#include <QByteArray>

#include <arpa/inet.h>

#include <string_view>

namespace {

bool isAsciiLetterOrDigit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Labels of letters, digits and inner hyphens, joined by single dots.
bool isHostName(QStringView host) {
    // 253 characters is the longest a DNS name can be in text form. An IPv4 address passes here
    // too, as four labels of digits.
    if (host.isEmpty() || host.size() > 253) {
        return false;
    }
    qsizetype labelStart = 0;
    // Runs one step past the end so that the last label is checked like the others: "a.bc" is cut
    // at i = 1 and at i = 4.
    for (qsizetype i = 0; i <= host.size(); ++i) {
        if (i < host.size() && host[i] != u'.') {
            if (!isAsciiLetterOrDigit(host[i].unicode()) && host[i] != u'-') {
                return false;
            }
            continue;
        }
        const QStringView label = host.sliced(labelStart, i - labelStart);
        // An empty label means a leading, trailing or doubled dot.
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-') {
            return false;
        }
        labelStart = i + 1;
    }
    return true;
}

bool isIpv6Literal(QStringView bracketed) {
    // The shortest literal is "[::]", four characters.
    if (bracketed.size() < 4 || bracketed.front() != u'[' || bracketed.back() != u']') {
        return false;
    }
    const QStringView inner = bracketed.sliced(1, bracketed.size() - 2);
    // inet_pton does the parsing proper. This filter makes sure the text is ASCII first, so
    // toLatin1 loses nothing and an embedded NUL cannot end the text early.
    for (const QChar c : inner) {
        if (!isHexDigit(c.unicode()) && c != u':' && c != u'.') {
            return false;
        }
    }
    in6_addr address{};
    return ::inet_pton(AF_INET6, inner.toLatin1().constData(), &address) == 1;
}

bool isPort(QStringView port) {
    // Five digits at most keep value at or below 99999, so it cannot overflow.
    if (port.isEmpty() || port.size() > 5) {
        return false;
    }
    int value = 0;
    for (const QChar c : port) {
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    return value >= 1 && value <= 65535;
}

// RFC 3986 path characters: unreserved, sub-delims, ":", "@", "/" and %-escapes.
bool isPath(QStringView path) {
    if (path.isEmpty()) {
        return true;
    }
    if (path.front() != u'/') {
        return false;
    }
    static constexpr char16_t kAllowed[] = u"-._~!$&'()*+,;=:@/";
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        if (c == u'%') {
            // Both digits must lie inside the path: in "/%2" the size is 3 and i is 1, so i + 2
            // reaches the end and the escape is refused.
            if (i + 2 >= path.size() || !isHexDigit(path[i + 1].unicode()) ||
                !isHexDigit(path[i + 2].unicode())) {
                return false;
            }
            i += 2;
        } else if (!isAsciiLetterOrDigit(c) &&
                   std::u16string_view(kAllowed).find(c) == std::u16string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace HttpsAddress {

bool isValid(QStringView text) {
    static constexpr QStringView kScheme = u"https://";
    if (!text.startsWith(kScheme, Qt::CaseInsensitive)) {
        return false;
    }
    const QStringView rest = text.sliced(kScheme.size());
    const qsizetype pathStart = rest.indexOf(u'/');
    const QStringView authority = pathStart < 0 ? rest : rest.first(pathStart);
    const QStringView path = pathStart < 0 ? QStringView() : rest.sliced(pathStart);

    // The port's colon is the last one, after the brackets of an IPv6 address.
    const qsizetype colon = authority.lastIndexOf(u':');
    // In "[::1]" the last colon, at 2, is followed by the bracket at 4, so there is no port. In
    // "[::1]:443" the colon at 5 has no bracket after it, and the host is "[::1]".
    const bool hasPort = colon >= 0 && authority.indexOf(u']', colon) < 0;
    const QStringView host = hasPort ? authority.first(colon) : authority;
    // A colon with nothing after it is refused, because isPort rejects empty text.
    if (hasPort && !isPort(authority.sliced(colon + 1))) {
        return false;
    }
    return (isHostName(host) || isIpv6Literal(host)) && isPath(path);
}

}  // namespace HttpsAddress
