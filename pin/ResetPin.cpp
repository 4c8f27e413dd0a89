/*
 * Carries out both halves of an unlock. The first half wraps the token's serial into a random
 * number and keeps it in a private file; the second opens the authority's code, compares it with
 * that kept number and uses the SO PIN inside to set the default user PIN. The file is the only
 * link between the halves, so they may run in different objects. Token and file are reached
 * through interfaces, and the token is touched only once the code has proved to fit.
 */
#include "pin/ResetPin.h"

#include "crypto/Base64Text.h"
#include "crypto/Sealing.h"
#include "crypto/TripleDes.h"
#include "token/TokenSerial.h"
#include "platform/PrivateDirectory.h"
#include "settings/TextFormat.h"
#include "ui/Dialogs.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace {

// The space belongs to the match: "RN=5" is not recognised as a kept value.
const QString kLinePrefix = QStringLiteral("RN= ");
// The file holds one short line of ours; anything far larger is not our file.
constexpr qint64 kMaxFileBytes = 64 * 1024;
// Decoded size above which the inner value of an unlock code is refused.
constexpr qsizetype kMaxInnerBytes = 64;

// Start and end of the value of the first "RN= " line; start < 0 without one.
std::pair<qsizetype, qsizetype> valueSpan(const QString& text) {
    const qsizetype prefix = text.indexOf(kLinePrefix);
    if (prefix < 0) {
        return {-1, -1};
    }
    // The span may still hold a carriage return: "a\nRN= 12\r\n" gives start 6 and end 9, which
    // covers "12\r". Both callers deal with it.
    const qsizetype start = prefix + kLinePrefix.size();
    const qsizetype lineFeed = text.indexOf(u'\n', start);
    return {start, lineFeed < 0 ? text.size() : lineFeed};
}

}  // namespace

bool ContextResetPinToken::openSession() {
    return context_.openSession() == OpenSessionResult::Open;
}

bool ContextResetPinToken::readTokenInfo(CK_TOKEN_INFO& info) {
    info = CK_TOKEN_INFO{};
    return context_.readTokenInfo(info);
}

void ContextResetPinToken::logout() {
    context_.logout();
}

ResetPinResult ContextResetPinToken::resetUserPin(QByteArrayView soPin, QByteArrayView newUserPin) {
    return context_.resetUserPin(soPin, newUserPin);
}

bool ContextResetPinToken::readPinStatus(PinStatus& status) {
    return context_.readPinStatus(status) == PinStatusResult::Read;
}

const QString PrivateRandomNumberFile::kName = QStringLiteral("norvane_dov11_v1_mgr.ini");

std::optional<QByteArray> PrivateRandomNumberFile::read() {
    const std::optional<QString> dir = PrivateDirectory::path();
    if (!dir) {
        return std::nullopt;
    }
    struct stat info {};
    const QByteArray path = QFile::encodeName(*dir + u'/' + kName);
    // Only ENOENT counts as a file not made yet and gives empty content; other errors go on to the
    // real read. lstat does not follow links, so a link to a missing target is not taken for a
    // missing file.
    if (::lstat(path.constData(), &info) != 0 && errno == ENOENT) {
        return QByteArray();
    }
    return PrivateDirectory::readFile(kName, kMaxFileBytes);
}

bool PrivateRandomNumberFile::write(const QByteArray& content) {
    return PrivateDirectory::writeFile(kName, content);
}

namespace RandomNumberLine {

std::optional<QString> decode(const QByteArray& fileContent) {
    if (fileContent.size() % 2 != 0) {
        return std::nullopt;
    }
    QString text(fileContent.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Low byte first: 0x52 0x00 becomes 'R'. The uchar casts keep a byte of 0x80 or more from
        // being sign-extended into the other half.
        text[i] = QChar(char16_t(uchar(fileContent[2 * i]) | uchar(fileContent[2 * i + 1]) << 8));
    }
    return text;
}

QByteArray encode(const QString& text) {
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        bytes[2 * i] = char(unit & 0xff);
        bytes[2 * i + 1] = char(unit >> 8);
    }
    return bytes;
}

QString value(const QString& text) {
    const auto [start, end] = valueSpan(text);
    return start < 0 ? QString() : text.mid(start, end - start).trimmed();
}

QString withValue(const QString& text, const QString& randomNumber) {
    auto [start, end] = valueSpan(text);
    if (start >= 0) {
        // Steps back over the carriage return so the line ending survives: "RN= 12\r\n" has the
        // span 4 to 7, cut to 6, and with 345 becomes "RN= 345\r\n". An empty value is left alone,
        // since the character before it belongs to the prefix.
        if (end > start && end < text.size() && text[end - 1] == u'\r') {
            --end;
        }
        return QString(text).replace(start, end - start, randomNumber);
    }
    // An unfinished last line is closed first: "a" becomes "a\nRN= 5\n", while empty text becomes
    // just "RN= 5\n".
    const bool newLine = !text.isEmpty() && !text.endsWith(u'\n');
    return text + (newLine ? QStringLiteral("\n") : QString()) + kLinePrefix + randomNumber + u'\n';
}

}  // namespace RandomNumberLine

ResetPin::ResetPin(ResetPinToken& token, RandomNumberFile& file, Dialogs& dialogs, TextSource texts,
                   ResetPinKeys keys)
    : token_(token),
      file_(file),
      dialogs_(dialogs),
      texts_(std::move(texts)),
      keys_(std::move(keys)) {}

std::optional<QString> ResetPin::readSerial(ResetPinToken& token) {
    CK_TOKEN_INFO info{};
    if (!token.openSession() || !token.readTokenInfo(info)) {
        return std::nullopt;
    }
    return tokenSerialText(info);
}

std::optional<QString> ResetPin::makeRandomNumber(const QString& serial) {
    const QString caption = texts_(TextId::Caption);
    const QString number = Sealing::wrapText(serial, keys_.tripleDesKey);
    // Each step runs only if the one before gave something, so a failed wrap, read, decode or
    // write all end in the one refusal below, and nothing is written over a file that could not be
    // read.
    const std::optional<QByteArray> content = number.isEmpty() ? std::nullopt : file_.read();
    const std::optional<QString> text = content ? RandomNumberLine::decode(*content) : std::nullopt;
    if (!text ||
        !file_.write(RandomNumberLine::encode(RandomNumberLine::withValue(*text, number)))) {
        dialogs_.showMessage(texts_(TextId::UnlockRefused), caption, MessageIcon::Error);
        return std::nullopt;
    }
    const QString advice =
        QStringLiteral("%1\n%2\n%3\n\n%4")
            .arg(texts_(TextId::RandomNumberMade), texts_(TextId::RandomNumberSend),
                 texts_(TextId::RandomNumberReply), texts_(TextId::RandomNumberUnlock));
    dialogs_.showMessage(advice, caption, MessageIcon::Information);
    return number;
}

std::optional<Secret> ResetPin::openSoPin(const QString& code, const QString& savedNumber) const {
    QString opened = Sealing::unwrapText(code, keys_.tripleDesKey);
    // An opened code reads as the sealed SO PIN in Base64, '#', then the random number it answers.
    // Only as many characters as the saved number has are compared: for "QUJD#77" and saved "77",
    // inner is "QUJD" and answered is "77". Without '#' the answer is empty, which the caller's
    // non-empty saved number never equals.
    const qsizetype hash = opened.indexOf(u'#');
    QString inner = hash < 0 ? opened : opened.left(hash);
    const QString answered = hash < 0 ? QString() : opened.mid(hash + 1, savedNumber.size());
    std::optional<QByteArray> sealed;
    if (!opened.isEmpty() && answered == savedNumber) {
        sealed = Base64Text::decode(inner);
    }
    // Wiped before the first return, so the refused paths leave no opened text behind either.
    wipeText(opened);
    wipeText(inner);
    if (!sealed || sealed->size() > kMaxInnerBytes) {
        return std::nullopt;
    }
    std::optional<QByteArray> soPin = TripleDes::decrypt(*sealed, keys_.tripleDesKey);
    if (!soPin) {
        return std::nullopt;
    }
    return Secret::take(*soPin);
}

UnlockResult ResetPin::unlock(QString code) {
    const QString caption = texts_(TextId::Caption);
    auto tell = [&](UnlockResult result, const QString& text, MessageIcon icon) {
        dialogs_.showMessage(text, caption, icon);
        return result;
    };

    QString trimmed = code.trimmed();
    wipeText(code);
    const std::optional<QByteArray> content = file_.read();
    const std::optional<QString> text = content ? RandomNumberLine::decode(*content) : std::nullopt;
    const QString saved = text ? RandomNumberLine::value(*text) : QString();
    // Without a kept random number there is nothing the code could answer: an empty one would
    // match any code that answers none.
    std::optional<Secret> soPin = saved.isEmpty() ? std::nullopt : openSoPin(trimmed, saved);
    wipeText(trimmed);
    if (!soPin) {
        return tell(UnlockResult::Refused, texts_(TextId::UnlockRefused), MessageIcon::Error);
    }

    CK_TOKEN_INFO info{};
    if (!token_.openSession() || !token_.readTokenInfo(info)) {
        return tell(UnlockResult::TokenUnreadable, texts_(TextId::TokenUnreadable),
                    MessageIcon::Error);
    }
    const qint64 length = soPin->characterCount();
    // Checked before the login, so an SO PIN of a length the token does not accept is never sent.
    if (length < qint64(info.ulMinPinLen) || length > qint64(info.ulMaxPinLen)) {
        return tell(UnlockResult::SoPinLength,
                    fillNumbers(texts_(TextId::PinLengthRange),
                                {qint64(info.ulMinPinLen), qint64(info.ulMaxPinLen)}),
                    MessageIcon::Warning);
    }

    // A PKCS #11 token refuses a security officer login while the user is logged in, so any
    // earlier login is ended first.
    token_.logout();
    switch (token_.resetUserPin(soPin->view(), keys_.defaultUserPin)) {
        case ResetPinResult::Done:
            return tell(
                UnlockResult::Done,
                fillTexts(texts_(TextId::PinResetDone), {QString::fromUtf8(keys_.defaultUserPin)}),
                MessageIcon::Information);
        case ResetPinResult::InitPinFailed:
            // The security officer is still logged in; nothing else may run under that login.
            token_.logout();
            return UnlockResult::InitPinRefused;
        // Only a refused login goes on to the status below, which tells a locked SO PIN from a
        // wrong one.
        case ResetPinResult::SoLoginFailed:
            break;
    }
    PinStatus status;
    if (!token_.readPinStatus(status)) {
        return UnlockResult::StatusUnreadable;
    }
    if (status.soLeft == 0) {
        return tell(UnlockResult::SoPinLocked, texts_(TextId::PinLocked), MessageIcon::Information);
    }
    return tell(UnlockResult::SoPinRefused,
                fillNumbers(texts_(TextId::SoPinWrongTriesLeft), {status.soLeft}),
                MessageIcon::Error);
}
