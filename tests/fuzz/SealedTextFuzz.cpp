// The openers of values sealed under the triple-DES key. The first byte chooses what the rest
// is: base64 text as received, a raw ciphertext, or a plaintext that gets sealed first so the
// inner layer of a PIN is reached.
#include "crypto/Base64Text.h"
#include "crypto/Sealing.h"
#include "crypto/TripleDes.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const QByteArray key = QByteArrayLiteral("0123456789ABCDEF");
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QString text;
    switch (data[0] % 3) {
        case 0:
            text = QString::fromLatin1(rest);
            break;
        case 1:
            text = Base64Text::encode(rest);
            break;
        default:
            text = Base64Text::encode(TripleDes::encrypt(rest, key).value_or(QByteArray()));
            break;
    }
    Sealing::unwrapText(text, key);
    Sealing::unwrapPin(text, 128, key);
    Sealing::unwrapPin(text, 64, key);
    Sealing::decryptWithKeyText(text, QString::fromLatin1(key));
    return 0;
}
