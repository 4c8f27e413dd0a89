// The configuration file comes from the network: any bytes must parse and apply without a crash.
#include "app/ConfigurationApply.h"
#include "settings/CWebGrab.h"
#include "settings/RemoteConfiguration.h"

#include "tests/support/PlainWindowState.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        CWebGrab::decodeBody(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    PlainWindowState window;
    applyConfiguration(text, window);
    return 0;
}
