/*
 * Makes the request-unlock dialog available through the form registry, handing it the function
 * that sends the request.
 */
#include "pin/UnlockForms.h"

#include "pin/CReqUnlock.h"
#include "ui/FormRegistry.h"

namespace {

class RequestUnlockForm : public Form {
public:
    RequestUnlockForm(const TextSource& texts, SendUnlockRequest send, QWidget* owner)
        : dialog_(texts, std::move(send), owner) {}

    QDialog& dialog() override { return dialog_; }

private:
    CReqUnlock dialog_;
};

}  // namespace

void registerUnlockForm(FormRegistry& registry, const TextSource& texts, SendUnlockRequest send) {
    registry.add(FormKind::RequestUnlock, [texts, send](QWidget* owner) {
        // The captured send is copied, not moved, so the factory can build more than one form.
        return std::make_unique<RequestUnlockForm>(texts, send, owner);
    });
}
