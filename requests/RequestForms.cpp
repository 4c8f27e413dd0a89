#include "requests/RequestForms.h"

#include "requests/CAuthInfo.h"
#include "requests/CRegCert.h"
#include "requests/RegistrationOpening.h"
#include "ui/FormData.h"
#include "ui/FormRegistry.h"

namespace {

class RequestTypeForm : public Form {
public:
    RequestTypeForm(const TextSource& texts, Dialogs& dialogs, QWidget* owner)
        : dialog_(texts, dialogs, owner) {}

    QDialog& dialog() override { return dialog_; }
    void collect(FormResult& result) override {
        result.output.insert(FormData::authenticationCode, dialog_.code());
    }

private:
    CAuthInfo dialog_;
};

class RegistrationForm : public Form {
public:
    RegistrationForm(const TextSource& texts, Dialogs& dialogs, SubmitRequest submit,
                     QWidget* owner)
        : dialog_(texts, dialogs, std::move(submit), owner) {}

    QDialog& dialog() override { return dialog_; }
    void prepare(const FormRequest& request) override {
        const auto catalogue = request.input.value(FormData::catalogue).value<CatalogueCopy>();
        const QVariant item = request.input.value(FormData::workItem);
        dialog_.showRegistration(
            item.isValid()
                ? openRegistration(item.value<TokenWs::CertificateRequest>(), catalogue)
                : newRegistration(catalogue, request.input.value(FormData::country).toString()),
            catalogue.provinces);
    }
    void collect(FormResult& result) override {
        result.output.insert(FormData::certificateInstalled, dialog_.certificateInstalled());
    }

private:
    CRegCert dialog_;
};

}  // namespace

void registerRequestForms(FormRegistry& registry, const TextSource& texts, Dialogs& dialogs,
                          SubmitRequest submit) {
    registry.add(FormKind::RequestType, [texts, &dialogs](QWidget* owner) {
        return std::make_unique<RequestTypeForm>(texts, dialogs, owner);
    });
    registry.add(FormKind::Registration, [texts, &dialogs, submit](QWidget* owner) {
        return std::make_unique<RegistrationForm>(texts, dialogs, submit, owner);
    });
}
