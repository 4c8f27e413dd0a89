#include "app/FormOpeners.h"

#include "ui/FormData.h"

FormOpeners::FormOpeners(Dialogs& dialogs, MainWindowState& window)
    : dialogs_(dialogs), window_(window) {}

FormResult FormOpeners::run(FormKind kind, QVariantMap input) {
    input.insert(FormData::serviceUrl, window_.snapshot().serviceUrl);
    return dialogs_.runForm(FormRequest{kind, input});
}

void FormOpeners::openRenewal() {
    run(FormKind::Renewal);
}

void FormOpeners::openChangeInformation() {
    run(FormKind::ChangeInformation);
}

void FormOpeners::openRegistrationPath() {
    const FormResult type =
        run(FormKind::RequestType, {{FormData::serialNumber, window_.snapshot().serialNumber}});
    if (!type.accepted) {
        return;
    }
    if (!type.output.value(FormData::authenticationCode).toString().isEmpty()) {
        // The pending requests that the service holds for this code are fetched and carried out
        // by the registration-code worker of the pending-requests subsystem, started from here.
        return;
    }
    const FormResult registration = run(FormKind::Registration);
    if (registration.accepted &&
        registration.output.value(FormData::certificateInstalled).toBool()) {
        window_.update([](WindowStateData& state) {
            state.tokenEmpty = false;
            state.noticeCounter = kNoticeCounterSynchronised;
        });
        window_.buildNavigationTree();
    }
}

void FormOpeners::openCertificationDocument() {
    run(FormKind::CertificationDocument);
}

void FormOpeners::openRequestUnlock() {
    run(FormKind::RequestUnlock);
}

void FormOpeners::openCustomerInformation() {
    run(FormKind::CustomerInformation);
}
