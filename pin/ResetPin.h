#pragma once

#include "platform/Secret.h"
#include "settings/TextSource.h"
#include "token/TokenContext.h"

#include <QByteArray>
#include <QString>

#include <optional>

class Dialogs;

// The token operations a reset of the user PIN with an unlock code needs.
class ResetPinToken {
public:
    virtual ~ResetPinToken() = default;
    virtual bool openSession() = 0;
    virtual bool readTokenInfo(CK_TOKEN_INFO& info) = 0;
    virtual void logout() = 0;
    virtual ResetPinResult resetUserPin(QByteArrayView soPin, QByteArrayView newUserPin) = 0;
    virtual bool readPinStatus(PinStatus& status) = 0;
};

// The token through a context built for this one action.
class ContextResetPinToken : public ResetPinToken {
public:
    bool openSession() override;
    bool readTokenInfo(CK_TOKEN_INFO& info) override;
    void logout() override;
    ResetPinResult resetUserPin(QByteArrayView soPin, QByteArrayView newUserPin) override;
    bool readPinStatus(PinStatus& status) override;

private:
    TokenContext context_;
};

// The local file that keeps the last random number between the two halves of an unlock. Its
// whole content as bytes; a file that does not exist yet reads as empty.
class RandomNumberFile {
public:
    virtual ~RandomNumberFile() = default;
    virtual std::optional<QByteArray> read() = 0;
    // Replaces the whole content; readers see the old or the new content, never a part.
    virtual bool write(const QByteArray& content) = 0;
};

// "norvane_dov11_v1_mgr.ini" in the holder's private directory. Deliberately not in a shared
// temporary directory: there another user could plant the file (and with it the random number an
// unlock code is checked against) or read it.
class PrivateRandomNumberFile : public RandomNumberFile {
public:
    static const QString kName;

    std::optional<QByteArray> read() override;
    bool write(const QByteArray& content) override;
};

// The local file is UTF-16 little-endian text without a byte-order mark; the page reads and
// changes its "RN= " line and keeps all other content as it is.
namespace RandomNumberLine {

// Nothing for content that is not whole UTF-16 code units.
std::optional<QString> decode(const QByteArray& fileContent);
QByteArray encode(const QString& text);
// The value after the first "RN= " up to the line feed or the end, trimmed; empty without one.
QString value(const QString& text);
// The text with the value of the first "RN= " line replaced by randomNumber (a carriage return
// before its line feed stays), or with such a line added at the end on a line of its own.
QString withValue(const QString& text, const QString& randomNumber);

}  // namespace RandomNumberLine

// How an unlock ended; the numbers are the texts the holder was shown.
enum class UnlockResult {
    Done = 66,
    Refused = 170,          // local file unusable, or the code does not open or does not fit
    TokenUnreadable = 50,   // no session or no token information
    SoPinLength = 51,       // the SO PIN in the code is outside the token's length range
    SoPinLocked = 53,       // the SO login was refused and the SO PIN has no try left
    SoPinRefused = 67,      // the SO login was refused, tries left
    StatusUnreadable = -1,  // the SO login was refused and the PIN status could not be read
    InitPinRefused = -2,    // the token refused to set the user PIN
};

// The deployment's values an unlock works with.
struct ResetPinKeys {
    QByteArray tripleDesKey;    // the PIN transport key
    QByteArray defaultUserPin;  // what the user PIN becomes
};

// What the reset-PIN page does: the random number that binds a request to this token and this
// moment, and the unlock with the code the authority answers. The codes are opened with the PIN
// transport key; the token gets the deployment's default user PIN.
class ResetPin {
public:
    ResetPin(ResetPinToken& token, RandomNumberFile& file, Dialogs& dialogs, TextSource texts,
             ResetPinKeys keys);

    // The token's serial number (tokenSerialText). Nothing, and no message, when the token
    // cannot be read.
    static std::optional<QString> readSerial(ResetPinToken& token);

    // Makes a random number for the serial, keeps it in the local file and tells the holder what
    // to send to the authority. Nothing when the file cannot be read or written (the holder is
    // told): a number that is not kept could never be answered.
    std::optional<QString> makeRandomNumber(const QString& serial);

    // Opens the unlock code, checks it answers the kept random number, logs in as security
    // officer with the SO PIN it carries and sets the default user PIN; tells the holder how it
    // went. The code's text is wiped.
    UnlockResult unlock(QString code);

private:
    std::optional<Secret> openSoPin(const QString& code, const QString& savedNumber) const;

    ResetPinToken& token_;
    RandomNumberFile& file_;
    Dialogs& dialogs_;
    TextSource texts_;
    ResetPinKeys keys_;
};
