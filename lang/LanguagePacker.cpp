// tm_lang_pack: turns a readable language source (UTF-8, one "N=text" or "N= text" entry per line)
// into the installed .lng form: UTF-16LE entries separated by CR LF, zero-padded to whole 8-byte
// blocks, enciphered with two-key Triple-DES in ECB mode under the deployment's key, Base64 on
// one line.
//
//   tm_lang_pack --key-file <ini with [keys] tripleDesKey> <source.txt> <output.lng>
//
// The key file is the testbed's secrets.ini or a deployment.ini; the key never appears on the
// command line.
#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct Entry {
    int line = 0;
    QString digits;  // the number as written
    QString key;     // "N=" or "N= "
    QString text;    // the whole entry: key and value
};

// Wipes the key copy when the program is done with it.
class KeyBuffer {
public:
    explicit KeyBuffer(QByteArray key) : key_(std::move(key)) {}
    KeyBuffer(const KeyBuffer&) = delete;
    KeyBuffer& operator=(const KeyBuffer&) = delete;
    ~KeyBuffer() { OPENSSL_cleanse(key_.data(), size_t(key_.size())); }
    const QByteArray& bytes() const { return key_; }

private:
    QByteArray key_;
};

void fail(const QString& message) {
    std::fprintf(stderr, "tm_lang_pack: %s\n", message.toLocal8Bit().constData());
}

std::optional<QByteArray> readKey(const QString& keyFile) {
    if (!QFile::exists(keyFile)) {
        fail(QStringLiteral("%1: key file not found").arg(keyFile));
        return std::nullopt;
    }
    const QSettings settings(keyFile, QSettings::IniFormat);
    const QVariant value = settings.value(QStringLiteral("keys/tripleDesKey"));
    const QByteArray key =
        value.typeId() == QMetaType::QString ? value.toString().toLatin1() : QByteArray();
    const bool printable =
        std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
    if (settings.status() != QSettings::NoError || key.size() != 16 || !printable) {
        fail(QStringLiteral("%1: [keys] tripleDesKey must be 16 printable ASCII characters")
                 .arg(keyFile));
        return std::nullopt;
    }
    return key;
}

std::optional<std::vector<Entry>> readSource(const QString& sourceFile) {
    QFile file(sourceFile);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("%1: %2").arg(sourceFile, file.errorString()));
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString source = decoder.decode(file.readAll());
    if (decoder.hasError()) {
        fail(QStringLiteral("%1: not UTF-8 text").arg(sourceFile));
        return std::nullopt;
    }

    std::vector<Entry> entries;
    const QStringList lines = source.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        if (i == 0 && line.startsWith(QChar(0xFEFF))) {
            line.remove(0, 1);
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const int lineNumber = int(i + 1);
        qsizetype digits = 0;
        while (digits < line.size() && line[digits] >= QLatin1Char('0') &&
               line[digits] <= QLatin1Char('9')) {
            ++digits;
        }
        const bool leadingZero = digits > 1 && line[0] == QLatin1Char('0');
        if (digits == 0 || leadingZero || digits >= line.size() ||
            line[digits] != QLatin1Char('=')) {
            fail(QStringLiteral("%1:%2: expected \"N=text\"").arg(sourceFile).arg(lineNumber));
            return std::nullopt;
        }
        if (line.contains(QChar(0))) {
            fail(QStringLiteral("%1:%2: NUL character").arg(sourceFile).arg(lineNumber));
            return std::nullopt;
        }
        Entry entry;
        entry.line = lineNumber;
        entry.digits = line.left(digits);
        const bool spaced = digits + 1 < line.size() && line[digits + 1] == QLatin1Char(' ');
        entry.key = line.left(digits + (spaced ? 2 : 1));
        entry.text = line;
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& other) {
            return other.digits == entry.digits;
        });
        if (same != entries.end()) {
            fail(QStringLiteral("%1:%2: text %3 already given on line %4")
                     .arg(sourceFile)
                     .arg(lineNumber)
                     .arg(entry.digits)
                     .arg(same->line));
            return std::nullopt;
        }
        entries.push_back(entry);
    }
    return entries;
}

// Texts are found by a plain substring search for their key, so "2=" would be found inside "12=".
// A key can only occur inside a longer number's key, so shorter numbers go first; the joined text
// is then checked, which also catches a key written inside an earlier entry's text.
std::optional<QString> joinInLookupOrder(std::vector<Entry> entries, const QString& sourceFile) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.digits.size() != b.digits.size()) {
            return a.digits.size() < b.digits.size();
        }
        return a.digits < b.digits;
    });
    QString joined;
    std::vector<qsizetype> starts;
    for (const Entry& entry : entries) {
        if (!joined.isEmpty()) {
            joined += QLatin1String("\r\n");
        }
        starts.push_back(joined.size());
        joined += entry.text;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        // Both forms must reach the entry: some texts are looked up with and without the space.
        for (const QString& key : {entry.digits + QLatin1Char('='), entry.key}) {
            if (joined.indexOf(key) != starts[i]) {
                fail(QStringLiteral("%1:%2: the key \"%3\" also occurs in an earlier entry; reword "
                                    "that entry")
                         .arg(sourceFile)
                         .arg(entry.line)
                         .arg(key));
                return std::nullopt;
            }
        }
    }
    return joined;
}

std::optional<QByteArray> encipher(const QByteArray& plain, const QByteArray& key) {
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
        EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray cipher(plain.size(), Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_des_ede_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(cipher.data()), &written,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(),
                            reinterpret_cast<unsigned char*>(cipher.data()) + written,
                            &finalWritten) != 1 ||
        written + finalWritten != plain.size()) {
        fail(QStringLiteral("Triple-DES is not available"));
        return std::nullopt;
    }
    return cipher;
}

QByteArray toUtf16Blocks(const QString& text) {
    QByteArray bytes;
    bytes.reserve((text.size() * 2 + 7) / 8 * 8);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    // The zero padding of the last block ends the text when it is read back.
    bytes.append(QByteArray((8 - bytes.size() % 8) % 8, '\0'));
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || QByteArray(argv[1]) != "--key-file") {
        std::fprintf(stderr,
                     "usage: tm_lang_pack --key-file <key.ini> <source.txt> <output.lng>\n");
        return 2;
    }
    const QString keyFile = QFile::decodeName(argv[2]);
    const QString sourceFile = QFile::decodeName(argv[3]);
    const QString outputFile = QFile::decodeName(argv[4]);

    std::optional<QByteArray> keyText = readKey(keyFile);
    if (!keyText) {
        return 1;
    }
    const KeyBuffer key(std::move(*keyText));
    const auto entries = readSource(sourceFile);
    if (!entries) {
        return 1;
    }
    const auto joined = joinInLookupOrder(*entries, sourceFile);
    if (!joined) {
        return 1;
    }
    const auto cipher = encipher(toUtf16Blocks(*joined), key.bytes());
    if (!cipher) {
        return 1;
    }

    QSaveFile output(outputFile);
    if (!output.open(QIODevice::WriteOnly) || output.write(cipher->toBase64()) < 0 ||
        !output.commit()) {
        fail(QStringLiteral("%1: %2").arg(outputFile, output.errorString()));
        return 1;
    }
    return 0;
}
