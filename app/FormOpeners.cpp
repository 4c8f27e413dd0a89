/*
 * Runs the form a navigation item asks for and, on the registration path, chooses the next step
 * from the form's output. The forms run one after another, each given the caller's stop token.
 */
#include "app/FormOpeners.h"

#include "ui/FormData.h"

FormOpeners::FormOpeners(FormLauncher& launcher, MainWindowState& window)
    : launcher_(launcher), window_(window) {}

void FormOpeners::open(FormKind kind, const std::stop_token& stop) {
    switch (kind) {
        case FormKind::RequestType:
            openRegistrationPath(stop);
            return;
        case FormKind::Renewal:
        case FormKind::ChangeInformation:
            launcher_.run(kind, {}, true, stop);
            return;
        default:
            launcher_.run(kind, {}, false, stop);
            return;
    }
}

void FormOpeners::openRegistrationPath(const std::stop_token& stop) {
    const std::optional<FormResult> type =
        launcher_.run(FormKind::RequestType,
                      {{FormData::serialNumber, window_.snapshot().serialNumber}}, false, stop);
    // No result, or one not accepted, ends the path before anything is fetched or registered.
    if (!type || !type->accepted) {
        return;
    }
    const QString code = type->output.value(FormData::authenticationCode).toString();
    if (!code.isEmpty()) {
        // The fetch is empty until it has been set; a code then ends the path without opening the
        // registration form.
        if (fetch_) {
            fetch_(code, stop);
        }
        return;
    }
    const std::optional<FormResult> registration = launcher_.run(
        FormKind::Registration, {{FormData::country, QStringLiteral("VN")}}, true, stop);
    if (registration && registration->accepted &&
        registration->output.value(FormData::certificateInstalled).toBool()) {
        // Reached only when the form reports an installed certificate; acceptance alone leaves
        // state and tree untouched.
        window_.update([](WindowStateData& state) {
            state.tokenEmpty = false;
            state.noticeCounter = kNoticeCounterSynchronised;
        });
        window_.buildNavigationTree();
    }
}
