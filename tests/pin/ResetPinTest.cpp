// Reset of a locked user PIN with an unlock code, end to end on the simulated token with codes
// that the testbed's unlock-code tool makes as the authority does.
#include "pin/ResetPin.h"

#include "crypto/Base64Text.h"
#include "crypto/TripleDes.h"
#include "tests/settings/SettingsTestSupport.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/token/SimulatedToken.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

namespace {

const QString kSerial = QStringLiteral("SN0042");
const QString kPin = QStringLiteral("11112222");
const QString kSoPin = QStringLiteral("87654321");
const QByteArray kDefaultPin = QByteArrayLiteral("12345678");

// Three texts carry patterns that the code under test fills in: the PIN after a reset gives "T66
// 12345678", two SO tries left give "T67 2".
QString textName(TextId id) {
    switch (id) {
        case TextId::PinLengthRange:
            return QStringLiteral("T51 %d-%d");
        case TextId::PinResetDone:
            return QStringLiteral("T66 %s");
        case TextId::SoPinWrongTriesLeft:
            return QStringLiteral("T67 %d");
        default:
            return QStringLiteral("T%1").arg(int(id));
    }
}

// The setting's text itself is the key: its UTF-8 bytes are used without decoding. The path
// depends on TM_SOURCE_DIR being set.
QByteArray testbedKey() {
    return QSettings(qEnvironmentVariable("TM_SOURCE_DIR") + QStringLiteral("/testbed/secrets.ini"),
                     QSettings::IniFormat)
        .value(QStringLiteral("keys/tripleDesKey"))
        .toString()
        .toUtf8();
}

// text with its check value, sealed under the testbed key: the outer form of a random number or
// an unlock code, for values the authority's tool would not make.
QString sealWithCheck(const QByteArray& text) {
    QByteArray plain = text;
    // zlib's CRC-32 ends with an inversion of all bits; the ~ takes that back, so the check value
    // is the CRC before its final inversion. Leaving out the ~ would make every sealed text here
    // fail the check.
    const quint32 check = ~quint32(
        crc32_z(0, reinterpret_cast<const Bytef*>(plain.constData()), size_t(plain.size())));
    // Appends the four bytes lowest first: a check value of 0x11223344 is added as 44 33 22 11.
    for (int shift = 0; shift < 32; shift += 8) {
        plain.append(char((check >> shift) & 0xff));
    }
    return Base64Text::encode(*TripleDes::encrypt(plain, testbedKey()));
}

// A random number for the token made a minute ago.
QString earlierRandomNumber() {
    // A random number is the serial, '#' and the seconds since 1970 as a signed 32-bit decimal. At
    // 1700000060 this gives "SN0042#1700000000" before sealing, and the minute keeps it different
    // from a number made now.
    const qint64 minuteAgo = QDateTime::currentSecsSinceEpoch() - 60;
    return sealWithCheck(kSerial.toUtf8() + '#' + QByteArray::number(qint32(minuteAgo)));
}

// An unlock code from the testbed's authority tool; fault "check" or "padding" spoils it.
QString unlockCode(const QString& soPin, const QString& randomNumber, const QString& fault = {}) {
    QStringList arguments{QStringLiteral("--so-pin"), soPin, QStringLiteral("--random"),
                          randomNumber};
    if (!fault.isEmpty()) {
        arguments << QStringLiteral("--fault") << fault;
    }
    QProcess tool;
    tool.start(qEnvironmentVariable("TM_BINARY_DIR") + QStringLiteral("/bin/unlock-code"),
               arguments);
    // Also false when the tool could not be started, so a wrong TM_BINARY_DIR shows up here and
    // not as an odd refusal later.
    EXPECT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    // A code is base64 and so fits Latin-1; trimmed() takes off the line end after the tool's
    // output.
    return QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
}

// Goes through the encoder under test, so comparisons made with it cannot reveal a wrong byte
// order. The test of the file's other lines looks at the first raw bytes for that reason.
QByteArray utf16(const QString& text) {
    return RandomNumberLine::encode(text);
}

// The simulated token SN0042: PIN 11112222 (locked), SO PIN 87654321 with three tries, PINs of 4
// to 8 characters; the holder's private directory in a temporary home.
class ResetPinTest : public ::testing::Test {
protected:
    void SetUp() override {
        token.create(kSerial, kPin, kSoPin, 3,
                     {QStringLiteral("--min-pin"), QStringLiteral("4"), QStringLiteral("--max-pin"),
                      QStringLiteral("8")});
        token.insert(kSerial);
        // Setting the user's tries to 0 locks the PIN at once, without three wrong logins.
        token.run(
            {QStringLiteral("tries"), kSerial, QStringLiteral("--user"), QStringLiteral("0")});
    }

    // Each call builds a new ResetPin, so nothing held in the object links making a number to the
    // later unlock. What links them is the kept file, as it would be after a restart of the
    // program.
    ResetPin page() {
        return ResetPin(tokenSeam, file, dialogs, textName, {testbedKey(), kDefaultPin});
    }

    QString makeRandomNumber() {
        const std::optional<QString> serial = ResetPin::readSerial(tokenSeam);
        EXPECT_EQ(serial, kSerial);
        // value_or keeps the helper going with an empty string after a failed expectation, where
        // dereferencing an empty optional would be undefined.
        const std::optional<QString> number = page().makeRandomNumber(serial.value_or(QString()));
        EXPECT_TRUE(number);
        return number.value_or(QString());
    }

    PinStatus pinStatus() {
        TokenContext context;
        PinStatus status;
        EXPECT_EQ(context.openSession(), OpenSessionResult::Open);
        EXPECT_EQ(context.readPinStatus(status), PinStatusResult::Read);
        return status;
    }

    // Works on a session of its own and logs out whatever the result, so one check does not leave
    // a login behind for the next.
    CK_RV login(const QString& pin) {
        TokenContext context;
        EXPECT_EQ(context.openSession(), OpenSessionResult::Open);
        const CK_RV rv = context.loginUser(pin.toUtf8());
        context.logout();
        return rv;
    }

    QByteArray fileContent() const {
        QFile stored(home.privateDirectory() + u'/' + PrivateRandomNumberFile::kName);
        // The marker tells a file that cannot be opened from one that is there but empty.
        return stored.open(QIODevice::ReadOnly) ? stored.readAll() : QByteArray("(none)");
    }

    // The home comes first so that the private directory already lies in a temporary place when
    // the members after it are built, and it outlives them.
    SettingsTestSupport::TemporaryHome home;
    SimulatedToken token;
    ContextResetPinToken tokenSeam;
    PrivateRandomNumberFile file;
    ScriptedDialogs dialogs;
};

TEST_F(ResetPinTest, CodeForTheRandomNumberResetsTheLockedPinToTheDefault) {
    const QString number = makeRandomNumber();
    ASSERT_EQ(dialogs.messages().size(), 1);
    // One message made of four texts with an empty line before the last. The number itself is not
    // part of it.
    EXPECT_EQ(dialogs.messages()[0].text, QStringLiteral("T172\nT173\nT174\n\nT175"));
    EXPECT_EQ(dialogs.messages()[0].icon, MessageIcon::Information);
    // There was no file before, so it now holds the number's line and nothing else.
    EXPECT_EQ(fileContent(), utf16(QStringLiteral("RN= ") + number + u'\n'));

    // Pasted with the line breaks and spaces a mail program adds around it.
    const QString code = QStringLiteral("  ") + unlockCode(kSoPin, number) + QStringLiteral("\r\n");
    EXPECT_EQ(page().unlock(code), UnlockResult::Done);
    ASSERT_EQ(dialogs.messages().size(), 2);
    EXPECT_EQ(dialogs.messages()[1].text, QStringLiteral("T66 12345678"));
    EXPECT_EQ(dialogs.messages()[1].caption, QStringLiteral("T90"));
    EXPECT_EQ(dialogs.messages()[1].icon, MessageIcon::Information);

    EXPECT_EQ(login(QString::fromLatin1(kDefaultPin)), CKR_OK);
    // The old PIN is answered with "incorrect" and not with "locked", which shows that the lock is
    // gone as well as the old PIN.
    EXPECT_EQ(login(kPin), CKR_PIN_INCORRECT);
    // The SO login was right the first time, so its three tries are untouched.
    EXPECT_EQ(pinStatus().soLeft, 3);
}

// Every code that does not open, or does not answer the random number the file keeps, is refused
// before the token is touched.
TEST_F(ResetPinTest, CodesThatDoNotOpenOrDoNotAnswerTheKeptNumberAreRefused) {
    const QString current = makeRandomNumber();
    const QString earlier = earlierRandomNumber();
    ASSERT_NE(current, earlier);
    // The first half of a code: the SO PIN encrypted by itself and written as base64. A whole code
    // is this value, '#' and the random number, sealed once more with a check value; the cases
    // below break that form at one place or another.
    const QByteArray inner =
        Base64Text::encode(*TripleDes::encrypt(kSoPin.toUtf8(), testbedKey())).toLatin1();
    // keptNumber has three states: without a value the file keeps the current number, with an
    // empty string it gets a line that is no random number, and with any other text it holds that
    // number.
    struct Case {
        const char* name;
        QString code;
        std::optional<QString> keptNumber;  // the file's random number instead of the current one
    };
    // The first four codes fail on opening. The next three open, but the number inside and the one
    // in the file do not match, or the file has none. The last three are sealed correctly and fail
    // on their content or length; "%%%" even answers the right number, so only its first half can
    // be at fault.
    const Case cases[] = {
        {"not a code", QStringLiteral("not an unlock code"), {}},
        {"another key", Base64Text::encode(*TripleDes::encrypt("x#y", "AnotherKeyOf16By")), {}},
        {"bad check value", unlockCode(kSoPin, current, QStringLiteral("check")), {}},
        {"bad padding", unlockCode(kSoPin, current, QStringLiteral("padding")), {}},
        {"earlier random number", unlockCode(kSoPin, earlier), {}},
        {"stale local file", unlockCode(kSoPin, current), earlier},
        {"no kept random number", unlockCode(kSoPin, current), QString()},
        {"no random number in the code", sealWithCheck(inner), {}},
        // Opens and answers the number, but its sealed form is over 128 bytes.
        {"too long", sealWithCheck(inner + '#' + current.toLatin1() + QByteArray(80, 'x')), {}},
        {"inner value not base64", sealWithCheck("%%%#" + current.toLatin1()), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.keptNumber) {
            ASSERT_TRUE(file.write(utf16(c.keptNumber->isEmpty()
                                             ? QStringLiteral("[other]\n")
                                             : QStringLiteral("RN= ") + *c.keptNumber + u'\n')));
        }
        // Messages pile up over the cases, so each case is measured against the count before it:
        // exactly one more.
        const qsizetype before = dialogs.messages().size();
        EXPECT_EQ(page().unlock(c.code), UnlockResult::Refused);
        ASSERT_EQ(dialogs.messages().size(), before + 1);
        EXPECT_EQ(dialogs.messages().last().text, QStringLiteral("T170"));
        EXPECT_EQ(dialogs.messages().last().icon, MessageIcon::Error);
        // Puts the current number back, or the following cases would be refused for the wrong file
        // and not for their own fault.
        if (c.keptNumber) {
            ASSERT_TRUE(file.write(utf16(QStringLiteral("RN= ") + current + u'\n')));
        }
    }
    // Checked once after all ten cases: a single SO login with a wrong PIN among them would have
    // brought the count below 3.
    const PinStatus status = pinStatus();
    EXPECT_EQ(status.userLeft, 0);
    EXPECT_EQ(status.soLeft, 3);
    // Even the default PIN is answered with "locked", so no case reset the PIN along the way.
    EXPECT_EQ(login(QString::fromLatin1(kDefaultPin)), CKR_PIN_LOCKED);
}

TEST_F(ResetPinTest, SecurityOfficerRefusalsAreTold) {
    struct Case {
        const char* name;
        QString soPin;
        int soTries;  // set before the unlock
        UnlockResult result;
        QString text;
        MessageIcon icon;
        int soLeftAfter;
    };
    // The wrong SO PIN has eight characters and so passes the length check, reaches the token and
    // costs a try: 3 becomes 2, and the message says "T67 2". The locked case uses the right SO
    // PIN, so the missing tries alone refuse it.
    const Case cases[] = {
        {"wrong SO PIN", QStringLiteral("11223344"), 3, UnlockResult::SoPinRefused,
         QStringLiteral("T67 2"), MessageIcon::Error, 2},
        {"SO PIN locked", kSoPin, 0, UnlockResult::SoPinLocked, QStringLiteral("T53"),
         MessageIcon::Information, 0},
        // Outside the token's range: refused before any try is spent.
        {"SO PIN too short", QStringLiteral("123"), 3, UnlockResult::SoPinLength,
         QStringLiteral("T51 4-8"), MessageIcon::Warning, 3},
        {"SO PIN too long", QStringLiteral("123456789"), 3, UnlockResult::SoPinLength,
         QStringLiteral("T51 4-8"), MessageIcon::Warning, 3},
    };
    // One number serves all four cases, because none of them ends in a reset.
    const QString number = makeRandomNumber();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the count anew each time, since the case before may have spent a try or started
        // from 0.
        token.run(
            {QStringLiteral("tries"), kSerial, QStringLiteral("--so"), QString::number(c.soTries)});
        EXPECT_EQ(page().unlock(unlockCode(c.soPin, number)), c.result);
        ASSERT_FALSE(dialogs.messages().isEmpty());
        EXPECT_EQ(dialogs.messages().last().text, c.text);
        EXPECT_EQ(dialogs.messages().last().icon, c.icon);
        const PinStatus status = pinStatus();
        EXPECT_EQ(status.soLeft, c.soLeftAfter);
        // The user PIN stays locked whenever the SO login does not succeed.
        EXPECT_EQ(status.userLeft, 0);
    }
}

TEST_F(ResetPinTest, WithoutATokenTheCodeIsNotSpent) {
    const QString code = unlockCode(kSoPin, makeRandomNumber());
    // Taken out after the code was made, so the code and the kept number are both right and the
    // token alone is missing.
    token.remove(kSerial);
    EXPECT_EQ(page().unlock(code), UnlockResult::TokenUnreadable);
    EXPECT_EQ(dialogs.messages().last().text, QStringLiteral("T50"));
    EXPECT_EQ(dialogs.messages().last().icon, MessageIcon::Error);

    token.insert(kSerial);
    // The same code works once the token is back. That holds only if the failed attempt left the
    // kept number in the file; without it the answer would be Refused.
    EXPECT_EQ(page().unlock(code), UnlockResult::Done);
}

TEST_F(ResetPinTest, LocalFileKeepsItsOtherLinesAndOnlyTheRandomNumberChanges) {
    const QString old = QStringLiteral("RN= OLDNUMBER");
    // The old number appears twice, as the random-number line and as the value of RN2. A
    // replacement that searched for the value would change both; going by the line leaves RN2
    // alone. The accented letters and the "\r\n" ends must come through unchanged too.
    ASSERT_TRUE(file.write(utf16(QStringLiteral("[Mục]\r\nkey=giá trị\r\n") + old +
                                 QStringLiteral("\r\nRN2=OLDNUMBER\r\n"))));
    const QString number = makeRandomNumber();
    EXPECT_EQ(fileContent(), utf16(QStringLiteral("[Mục]\r\nkey=giá trị\r\nRN= ") + number +
                                   QStringLiteral("\r\nRN2=OLDNUMBER\r\n")));
    // No byte-order mark, little-endian: the first bytes are '[' and its zero byte.
    EXPECT_TRUE(fileContent().startsWith(QByteArray("[\0", 2)));
}

TEST_F(ResetPinTest, UnusableLocalFileStopsBeforeANumberIsShown) {
    // Half a UTF-16 code unit: not our file; it stays as it is.
    ASSERT_TRUE(file.write(QByteArray("RN= x", 5)));
    // Passes the serial directly, because the fixture's makeRandomNumber expects success and would
    // itself report a failure.
    EXPECT_FALSE(page().makeRandomNumber(kSerial));
    EXPECT_EQ(fileContent(), QByteArray("RN= x", 5));
    // A private directory that others could have written to is not used at all.
    ASSERT_EQ(::chmod(QFile::encodeName(home.privateDirectory()).constData(), 0777), 0);
    EXPECT_FALSE(page().makeRandomNumber(kSerial));
    for (const ScriptedDialogs::Message& message : dialogs.messages()) {
        EXPECT_EQ(message.text, QStringLiteral("T170"));
        EXPECT_EQ(message.icon, MessageIcon::Error);
    }
    // Two failed attempts, one message each; the loop above would also pass on an empty list.
    EXPECT_EQ(dialogs.messages().size(), 2);
    ASSERT_EQ(::chmod(QFile::encodeName(home.privateDirectory()).constData(), 0700), 0);
}

TEST(RandomNumberLine, AddsOrReplacesOnlyTheRandomNumberLine) {
    // Without a random-number line one is added at the end, after a line break if the last line
    // lacks it: "a=1" becomes "a=1\nRN= NEW\n". An existing line keeps its own ending, be it none,
    // "\n" or "\r\n". With an empty old value "b=OLD" still stays as it is, and of two such lines
    // the first is replaced, which is also the one read back.
    const struct {
        QString before;
        QString after;
        QString value;  // read back from after
    } cases[] = {
        {QString(), QStringLiteral("RN= NEW\n"), QStringLiteral("NEW")},
        {QStringLiteral("a=1"), QStringLiteral("a=1\nRN= NEW\n"), QStringLiteral("NEW")},
        {QStringLiteral("a=1\n"), QStringLiteral("a=1\nRN= NEW\n"), QStringLiteral("NEW")},
        {QStringLiteral("RN= OLD"), QStringLiteral("RN= NEW"), QStringLiteral("NEW")},
        {QStringLiteral("RN= \nb=OLD\n"), QStringLiteral("RN= NEW\nb=OLD\n"),
         QStringLiteral("NEW")},
        {QStringLiteral("x\r\nRN= OLD\r\nRN= OLD\r\n"),
         QStringLiteral("x\r\nRN= NEW\r\nRN= OLD\r\n"), QStringLiteral("NEW")},
    };
    for (const auto& c : cases) {
        const QString after = RandomNumberLine::withValue(c.before, QStringLiteral("NEW"));
        EXPECT_EQ(after, c.after) << c.before.toStdString();
        EXPECT_EQ(RandomNumberLine::value(after), c.value);
        EXPECT_EQ(RandomNumberLine::decode(RandomNumberLine::encode(after)), after);
    }
    // Three bytes are one UTF-16 unit and a half, so decoding gives no text at all rather than a
    // shortened one.
    EXPECT_FALSE(RandomNumberLine::decode(QByteArray("abc")));
}

}  // namespace
