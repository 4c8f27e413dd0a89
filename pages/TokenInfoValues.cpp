#include "pages/TokenInfoValues.h"

#include "token/TokenContext.h"

namespace {

constexpr qsizetype kLabelField = 32;  // characters, the terminator included

// Memory counts are shown as the platform's "%i" shows them: the sum of two 32-bit counts, read
// as a signed int. A count the token does not report (all bits set) therefore shows as -1 or -2.
QString memoryText(CK_ULONG publicCount, CK_ULONG privateCount) {
    return QString::number(qint32(quint32(publicCount + privateCount)));
}

QString versionText(const CK_VERSION& version) {
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
}

QString serialText(const CK_CHAR (&serial)[16]) {
    return QString::fromLatin1(reinterpret_cast<const char*>(serial), 16).trimmed();
}

}  // namespace

QString tokenLabelText(const CK_UTF8CHAR (&label)[32]) {
    qsizetype length = kLabelField;
    while (length > 1 && label[length - 1] == ' ') {
        --length;
    }
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(label), length);
    // The field is shown as a C string, so a NUL byte ends it.
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0) {
        text.truncate(nul);
    }
    if (text.size() + 1 > kLabelField) {
        return QString();
    }
    return text;
}

TokenInfoValues tokenInfoValues(const CK_TOKEN_INFO& info) {
    TokenInfoValues values;
    values.label = tokenLabelText(info.label);
    values.serialNumber = serialText(info.serialNumber);
    values.totalMemory = memoryText(info.ulTotalPublicMemory, info.ulTotalPrivateMemory);
    values.freeMemory = memoryText(info.ulFreePublicMemory, info.ulFreePrivateMemory);
    values.maxPinLength = QString::number(qint32(quint32(info.ulMaxPinLen)));
    values.minPinLength = QString::number(qint32(quint32(info.ulMinPinLen)));
    values.hardwareVersion = versionText(info.hardwareVersion);
    values.firmwareVersion = versionText(info.firmwareVersion);
    return values;
}

std::optional<TokenInfoValues> readTokenInfoValues(TokenContext& context) {
    if (context.openSession() != OpenSessionResult::Open) {
        return std::nullopt;
    }
    CK_TOKEN_INFO info{};
    if (!context.readTokenInfo(info)) {
        return std::nullopt;
    }
    return tokenInfoValues(info);
}
