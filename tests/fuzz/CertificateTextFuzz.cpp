// The certificate parsers of the install operations: a text as pasted or sent by the service
// (PEM or bare Base64), and the first bytes of a certificate file (PEM or DER).
#include "token/TokenObjects.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TokenObjects::certificateFromText(QString::fromLatin1(bytes));
    TokenObjects::certificateFromText(QString::fromUtf8(bytes));
    TokenObjects::certificateFromFileBytes(bytes);
    return 0;
}
