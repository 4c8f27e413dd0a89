// The X.500 name encoder on arbitrary text. Whatever it accepts must come back from the
// formatter as text that encodes to the very same name.
#include "crypto/X500Name.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray derOf(const X509_NAME* name) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    QByteArray bytes(reinterpret_cast<const char*>(der), length < 0 ? 0 : length);
    OPENSSL_free(der);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const X509NamePtr name = X500Name::fromText(text);
    if (!name) {
        return 0;
    }
    const X509NamePtr again = X500Name::fromText(X500Name::toText(name.get()));
    if (!again || derOf(again.get()) != derOf(name.get())) {
        std::abort();
    }
    return 0;
}
