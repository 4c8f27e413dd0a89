/*
 * Makes the PIN prompt available through the form registry: the request's tries text goes into the
 * dialog before use, and the PIN the holder typed comes out as the result's secret.
 */
#include "pin/PinForms.h"

#include "pin/CPassword.h"
#include "ui/FormData.h"
#include "ui/FormRegistry.h"

namespace {

class PinPromptForm : public Form {
public:
    PinPromptForm(const TextSource& texts, QWidget* owner) : dialog_(texts, owner) {}

    QDialog& dialog() override { return dialog_; }
    void prepare(const FormRequest& request) override {
        dialog_.setTriesText(request.input.value(FormData::pinTries).toString());
    }
    void collect(FormResult& result) override { result.secret = dialog_.takePin(); }

private:
    CPassword dialog_;
};

}  // namespace

void registerPinForms(FormRegistry& registry, const TextSource& texts) {
    // The texts are captured by value because the factory runs after this call returns.
    registry.add(FormKind::PinPrompt,
                 [texts](QWidget* owner) { return std::make_unique<PinPromptForm>(texts, owner); });
}
