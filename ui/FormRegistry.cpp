#include "ui/FormRegistry.h"

#include <QDialog>

#include <algorithm>

namespace {

// The order in which an open form is looked for when the token goes.
constexpr FormKind kClosingOrder[] = {
    FormKind::Renewal,
    FormKind::RequestUnlock,
    FormKind::Registration,
    FormKind::ChangeInformation,
    FormKind::CustomerInformation,
    FormKind::RequestType,
    FormKind::PinPrompt,
    FormKind::CertificationDocument,
    FormKind::ReIssue,
    // The compensation prompt cannot be dismissed by the holder; without its token it could
    // never succeed either.
    FormKind::AutomaticRenewal,
};

}  // namespace

FormRegistry::FormRegistry(QWidget* owner) : owner_(owner) {}

FormRegistry::~FormRegistry() = default;

void FormRegistry::add(FormKind kind, FormFactory factory) {
    factories_[kind] = std::move(factory);
}

bool FormRegistry::has(FormKind kind) const {
    return factories_.count(kind) > 0;
}

void FormRegistry::setMissingFormHandler(std::function<void(FormKind)> handler) {
    missingForm_ = std::move(handler);
}

FormResult FormRegistry::run(const FormRequest& request) {
    FormResult result;
    const auto factory = factories_.find(request.kind);
    if (factory == factories_.end()) {
        if (missingForm_) {
            missingForm_(request.kind);
        }
        return result;
    }
    if (request.stop.stop_requested()) {
        return result;
    }
    const std::unique_ptr<Form> form = factory->second(owner_.data());
    QDialog& dialog = form->dialog();
    form->prepare(request);
    open_.push_back({request.kind, &dialog});
    // Called on the thread that stops the flow; the form is ended on its own thread. The
    // callback goes before the form does, and waits for a call under way.
    const std::stop_callback endWithTheFlow(request.stop, [&dialog] {
        QMetaObject::invokeMethod(
            &dialog,
            [&dialog] {
                dialog.hide();
                dialog.reject();
            },
            Qt::QueuedConnection);
    });
    result.accepted = dialog.exec() == QDialog::Accepted;
    dialog.hide();
    open_.erase(std::find_if(open_.begin(), open_.end(),
                             [&dialog](const OpenForm& open) { return open.dialog == &dialog; }));
    if (result.accepted) {
        form->collect(result);
    }
    return result;
}

bool FormRegistry::cancelOpenForm() {
    for (FormKind kind : kClosingOrder) {
        if (QDialog* dialog = openForm(kind)) {
            dialog->hide();
            dialog->reject();
            return true;
        }
    }
    return false;
}

QDialog* FormRegistry::openForm(FormKind kind) const {
    for (const OpenForm& open : open_) {
        if (open.kind == kind && open.dialog) {
            return open.dialog.data();
        }
    }
    return nullptr;
}
