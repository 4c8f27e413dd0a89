// Makes an unlock code as the authority does for the reset-PIN page: the token's SO PIN under
// the shared triple-DES key, bound to the random number the holder read out. See README.md.
#include "crypto/Base64Text.h"
#include "crypto/Sealing.h"
#include "crypto/TripleDes.h"
#include "testbed/tokenws/PinSealing.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include <zlib.h>

#include <cstdio>

namespace {

constexpr int kRefused = 1;
constexpr int kBadUsage = 2;

int refuse(const QString& message, int status = kRefused) {
    std::fprintf(stderr, "unlock-code: %s\n", qPrintable(message));
    return status;
}

// The check value: CRC-32 (reflected 0xEDB88320, start 0xFFFFFFFF) without its final inversion,
// least significant byte first.
QByteArray checkValue(const QByteArray& bytes) {
    const quint32 value = ~quint32(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()), size_t(bytes.size())));
    QByteArray check;
    for (int shift = 0; shift < 32; shift += 8) {
        check.append(char((value >> shift) & 0xff));
    }
    return check;
}

// The ciphertext of plain whose last block carries the padding byte 9, which no client takes:
// plain is padded by hand to whole blocks and the block of padding the cipher adds is dropped
// (each block is encrypted on its own).
std::optional<QByteArray> encryptWithBadPadding(QByteArray plain, const QByteArray& key) {
    do {
        plain.append(char(9));
    } while (plain.size() % TripleDes::kBlockSize != 0);
    std::optional<QByteArray> sealed = TripleDes::encrypt(plain, key);
    if (sealed) {
        sealed->chop(TripleDes::kBlockSize);
    }
    return sealed;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Makes an unlock code for the reset-PIN page, as the authority does."));
    parser.addHelpOption();
    const QCommandLineOption soPin(QStringLiteral("so-pin"),
                                   QStringLiteral("The token's SO PIN (a throw-away test value)."),
                                   QStringLiteral("pin"));
    const QCommandLineOption random(QStringLiteral("random"),
                                    QStringLiteral("The random number the holder read out."),
                                    QStringLiteral("number"));
    const QCommandLineOption secrets(
        QStringLiteral("secrets"),
        QStringLiteral("INI file whose [keys] hold tripleDesKey (secrets.ini or deployment.ini)."),
        QStringLiteral("file"), QStringLiteral(TM_TESTBED_SECRETS));
    const QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral("Make a code the client must refuse: 'check' (a wrong check value) or "
                       "'padding' (a bad padding byte)."),
        QStringLiteral("kind"));
    parser.addOptions({soPin, random, secrets, fault});
    parser.process(app);

    const QString faultKind = parser.value(fault);
    if (!parser.isSet(soPin) || !parser.isSet(random) || !parser.positionalArguments().isEmpty() ||
        (parser.isSet(fault) && faultKind != QLatin1String("check") &&
         faultKind != QLatin1String("padding"))) {
        return refuse(QStringLiteral("usage: unlock-code --so-pin PIN --random NUMBER "
                                     "[--secrets FILE] [--fault check|padding]"),
                      kBadUsage);
    }
    if (!QFile::exists(parser.value(secrets))) {
        return refuse(QStringLiteral("no secrets file %1").arg(parser.value(secrets)));
    }
    const QByteArray key = QSettings(parser.value(secrets), QSettings::IniFormat)
                               .value(QStringLiteral("keys/tripleDesKey"))
                               .toString()
                               .toUtf8();
    if (!PinSealing::usableKey(key)) {
        return refuse(
            QStringLiteral("the secrets have no usable keys/tripleDesKey "
                           "(16 printable ASCII characters)"));
    }

    // The authority answers only random numbers that a client with the same key made.
    const QString randomNumber = parser.value(random).trimmed();
    const QString request = Sealing::unwrapText(randomNumber, key);
    const qsizetype hash = request.indexOf(u'#');
    if (hash < 0) {
        return refuse(QStringLiteral("the random number does not open under the key"));
    }
    std::fprintf(stderr, "unlock-code: random number of token \"%s\"\n",
                 qPrintable(request.left(hash)));

    const std::optional<QByteArray> inner = TripleDes::encrypt(parser.value(soPin).toUtf8(), key);
    if (!inner) {
        return refuse(QStringLiteral("the SO PIN could not be sealed"));
    }
    QByteArray plain = Base64Text::encode(*inner).toLatin1() + '#' + randomNumber.toLatin1();
    QByteArray check = checkValue(plain);
    if (faultKind == QLatin1String("check")) {
        check[0] = char(check[0] ^ 0x01);
    }
    plain += check;
    const std::optional<QByteArray> sealed = faultKind == QLatin1String("padding")
                                                 ? encryptWithBadPadding(plain, key)
                                                 : TripleDes::encrypt(plain, key);
    if (!sealed) {
        return refuse(QStringLiteral("the code could not be sealed"));
    }
    if (sealed->size() > 128) {
        return refuse(QStringLiteral("the code would be %1 bytes, more than the client takes (128)")
                          .arg(sealed->size()));
    }
    std::printf("%s\n", qPrintable(Base64Text::encode(*sealed)));
    return 0;
}
