/*
 * Registers the two certificate forms with the form registry and supplies what they work on. Each
 * registration stores a factory that builds a CertificateForm around the concrete dialog when a
 * form is wanted. The frame and the certificate list are passed as functions, so they are obtained
 * when the form is prepared and not when it is registered.
 */
#include "sync/ServiceForms.h"

#include "sync/CCusInfo.h"
#include "sync/CReqLicense.h"
#include "sync/WindowServices.h"
#include "token/TokenContext.h"
#include "ui/FormRegistry.h"

namespace ServiceForms {

namespace {

// Adapts a dialog class to the registry's Form. The class must be constructible from the texts,
// the dialogs and an owner, and have a showCertificates that takes the list and a call frame.
template <typename Dialog>
class CertificateForm : public Form {
public:
    CertificateForm(const TextSource& texts, Dialogs& dialogs, MakeFrame frame,
                    ListCertificates certificates, QWidget* owner)
        : dialog_(texts, dialogs, owner),
          frame_(std::move(frame)),
          certificates_(std::move(certificates)) {}

    QDialog& dialog() override { return dialog_; }
    void prepare(const FormRequest&) override {
        // Both functions run anew at each preparation, so a token or service address changed since
        // registration is picked up.
        dialog_.showCertificates(certificates_(), frame_());
    }

private:
    Dialog dialog_;
    MakeFrame frame_;
    ListCertificates certificates_;
};

template <typename Dialog>
FormFactory factory(const TextSource& texts, Dialogs& dialogs, const MakeFrame& frame,
                    const ListCertificates& certificates) {
    // The factory outlives this call, so the texts and both functions are captured by copy. The
    // dialogs are captured by reference and must live as long as the registry can build forms.
    return [=, &dialogs](QWidget* owner) {
        return std::make_unique<CertificateForm<Dialog>>(texts, dialogs, frame, certificates,
                                                         owner);
    };
}

}  // namespace

void registerForms(FormRegistry& registry, const TextSource& texts, Dialogs& dialogs,
                   MakeFrame frame, ListCertificates certificates) {
    registry.add(FormKind::CustomerInformation,
                 factory<CCusInfo>(texts, dialogs, frame, certificates));
    registry.add(FormKind::CertificationDocument,
                 factory<CReqLicense>(texts, dialogs, frame, certificates));
}

void registerInstalledForms(FormRegistry& registry, const WindowServices& services) {
    // The window's services outlive its forms and the calls they start: the window waits for
    // every worker before it goes.
    registerForms(
        registry, services.texts, services.dialogs,
        [&services] {
            return ServiceCallFrame(CallFrameInputs::installed(services.window.snapshot()),
                                    services.dialogs, services.texts);
        },
        [] {
            // Each listing uses a context of its own, which ends with the call and so is not held
            // while the form is open.
            TokenContext context;
            return CertificateChoices::onToken(context);
        });
}

}  // namespace ServiceForms
