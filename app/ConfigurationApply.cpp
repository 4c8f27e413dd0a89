#include "app/ConfigurationApply.h"

#include "platform/HttpsAddress.h"
#include "settings/RemoteConfiguration.h"

int applyConfiguration(const QString& text, MainWindowState& window) {
    ConfigurationValues values = parseConfiguration(text);
    // The file comes over the network; these two addresses carry the holder's PINs and the
    // program's updates, so a value that is not a plain https address is not taken.
    if (values.serviceUrl && !HttpsAddress::isValid(*values.serviceUrl)) {
        values.serviceUrl.reset();
    }
    if (values.downloadBase && !HttpsAddress::isValid(*values.downloadBase)) {
        values.downloadBase.reset();
    }
    window.update([&values](WindowStateData& state) {
        if (values.tickerText) {
            state.tickerText = *values.tickerText;
        }
        if (values.tickerAddress) {
            state.tickerAddress = *values.tickerAddress;
        }
        if (values.serviceUrl) {
            state.serviceUrl = values.serviceUrl->toUtf8();
        }
        if (values.downloadBase) {
            state.downloadBase = *values.downloadBase;
        }
        if (values.aboutUrl) {
            state.aboutUrl = *values.aboutUrl;
        }
    });
    if (values.aboutUrl) {
        window.showAboutUrl();
    }
    return values.synchronisation;
}
