// The installed language file is outside input: Base64, Triple-DES, UTF-16 and the key lookup
// must take any bytes without crashing or reading out of bounds.
#include "settings/LanguageFileDecoder.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QByteArray key = QByteArrayLiteral("T3stK1eyT3stK2ey");
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto plain = LanguageFileDecoder::decipher(file, key);
    if (!plain) {
        return 0;
    }
    const QString text = LanguageFileDecoder::textOf(*plain);
    for (const char* name : {"1= ", "2=", "90=", "280=", "306= "}) {
        LanguageFileDecoder::lookup(text, QString::fromLatin1(name));
    }
    // The same bytes taken directly as the deciphered text reach the parser with content an
    // enciphered input would rarely produce.
    const QString raw = LanguageFileDecoder::textOf(file);
    LanguageFileDecoder::lookup(raw, QStringLiteral("2="));
    return 0;
}
