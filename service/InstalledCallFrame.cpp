/*
 * Gathers what a service call needs from the window's state, the installed deployment settings and
 * the installed language into one set of values; a later change of the window's address or serial
 * number shows only in a new set.
 */
#include "service/CallFrame.h"
#include "settings/DeploymentSettings.h"
#include "settings/LanguageTexts.h"
#include "ui/MainWindowState.h"

CallFrameInputs CallFrameInputs::installed(const WindowStateData& window) {
    const DeploymentSettings& deployment = DeploymentSettings::installed();
    CallFrameInputs inputs;
    // The window starts from the deployment's address; the remote configuration may replace it.
    inputs.serviceUrl = window.serviceUrl.isEmpty() ? deployment.serviceUrl()
                                                    : QString::fromUtf8(window.serviceUrl);
    inputs.serviceNamespace = deployment.serviceNamespace.toUtf8();
    inputs.tokenSerial = window.serialNumber;
    inputs.vietnamese = LanguageTexts::isVietnamese();
    inputs.clientId = deployment.clientId;
    inputs.clientSecret = deployment.clientSecret;
    inputs.caFile = deployment.caFile;
    // limits is not assigned here, so it keeps the defaults of TransportLimits.
    return inputs;
}
