/*
 * Adapts the request dialogs to the Form interface that the registry works with.
 * registerRequestForms stores a factory for each kind; a factory builds an adapter, which owns its
 * dialog. prepare turns the values of a FormRequest into the state the dialog opens with, and
 * collect copies what the dialog ended with into the FormResult. The adapters send nothing
 * themselves: those whose dialog makes a submission pass the submit function on to it.
 */
#include "requests/RequestForms.h"

#include "requests/CAuthInfo.h"
#include "requests/CAutoRenew.h"
#include "requests/CRegCert.h"
#include "requests/CReqChangeInfo.h"
#include "requests/RegistrationOpening.h"
#include "requests/Renew.h"
#include "token/TokenContext.h"
#include "ui/FormData.h"
#include "ui/FormRegistry.h"

namespace {

// Asks for the authentication code and hands it back. It takes no submit function and does not
// override prepare, as its dialog shows nothing from the request.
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
    // The look serves twice: the dialog is built with it, and the copy kept here tells prepare how
    // to open a handed-back request. The dialog takes the parameter, not look_, because dialog_ is
    // declared first and look_ is not yet initialised at that point.
    RegistrationForm(const TextSource& texts, Dialogs& dialogs, SubmitRequest submit,
                     QWidget* owner, const RegistrationLook& look)
        : dialog_(texts, dialogs, std::move(submit), owner, look), look_(look) {}

    QDialog& dialog() override { return dialog_; }
    void prepare(const FormRequest& request) override {
        const auto catalogue = request.input.value(FormData::catalogue).value<CatalogueCopy>();
        const QVariant item = request.input.value(FormData::workItem);
        // The lambda lets three ways of opening yield one value. Without a work item the form
        // starts a new registration from the catalogue and country; with one, the record fills it.
        const auto opening = [&] {
            if (!item.isValid()) {
                return newRegistration(catalogue,
                                       request.input.value(FormData::country).toString());
            }
            const auto record = item.value<TokenWs::CertificateRequest>();
            // Registration and re-issue share this class, so the look decides how the record is
            // read: a look with the new key pair option opens it as a re-issue.
            return look_.newKeyPairOption ? openReIssue(record, catalogue)
                                          : openRegistration(record, catalogue);
        };
        dialog_.showRegistration(opening(), catalogue.provinces);
    }
    void collect(FormResult& result) override {
        result.output.insert(FormData::certificateInstalled, dialog_.certificateInstalled());
    }

private:
    CRegCert dialog_;
    RegistrationLook look_;
};

// The token's certificates, listed when the form opens: a quick read of the token.
QList<CertificateChoice> tokenCertificates() {
    // The context and the list are made afresh on each call, so a form shows the certificates
    // present when it is prepared, not those of an earlier opening.
    TokenContext context;
    return CertificateChoices::onToken(context);
}

// The renewal and change-of-information forms: a certificate of the token replaced, by a new
// request or by one the authority handed back.
template <typename Dialog, RequestForm kForm>
class ReplacementForm : public Form {
public:
    ReplacementForm(const TextSource& texts, Dialogs& dialogs, SubmitRequest submit, QWidget* owner)
        : dialog_(texts, dialogs, std::move(submit), owner) {}

    QDialog& dialog() override { return dialog_; }
    void prepare(const FormRequest& request) override {
        const auto catalogue = request.input.value(FormData::catalogue).value<CatalogueCopy>();
        const QVariant item = request.input.value(FormData::workItem);
        // A valid work item means a request handed back by the authority. Its old serial number
        // goes along so that the dialog knows which certificate is being replaced; a record
        // without one passes an empty text.
        if (item.isValid()) {
            const auto record = item.value<TokenWs::CertificateRequest>();
            dialog_.showReplacement(openReplacement(kForm, record), catalogue,
                                    record.oldSerialNumber.value_or(QString()),
                                    tokenCertificates());
        } else {
            // A new request has no record to name a certificate, hence the empty serial number.
            dialog_.showReplacement(newReplacement(kForm), catalogue, QString(),
                                    tokenCertificates());
        }
    }
    void collect(FormResult& result) override {
        result.output.insert(FormData::certificateInstalled, dialog_.certificateInstalled());
    }

private:
    // Any dialog used here must be constructible from texts, dialogs, submit and owner, and must
    // offer showReplacement and certificateInstalled.
    Dialog dialog_;
};

// The prompt exists only for a request the authority handed back, so prepare has no branch for a
// new one, unlike the replacement and registration forms.
class CompensationForm : public Form {
public:
    CompensationForm(const TextSource& texts, Dialogs& dialogs, SubmitRequest submit,
                     QWidget* owner)
        : dialog_(texts, dialogs, std::move(submit), owner) {}

    QDialog& dialog() override { return dialog_; }
    void prepare(const FormRequest& request) override {
        const auto item =
            request.input.value(FormData::workItem).value<TokenWs::CertificateRequest>();
        dialog_.showCompensation(openCompensation(item),
                                 request.input.value(FormData::notice).toString(),
                                 item.oldSerialNumber.value_or(QString()));
    }
    void collect(FormResult& result) override {
        result.output.insert(FormData::certificateInstalled, dialog_.certificateInstalled());
    }

private:
    CAutoRenew dialog_;
};

}  // namespace

// The factories outlive this call, so texts and submit are captured by value. dialogs is captured
// by reference and must live as long as the registry can still open forms. Each form gets its own
// copy of submit, which leaves the captured one intact for the next opening.
void registerRequestForms(FormRegistry& registry, const TextSource& texts, Dialogs& dialogs,
                          SubmitRequest submit) {
    registry.add(FormKind::RequestType, [texts, &dialogs](QWidget* owner) {
        return std::make_unique<RequestTypeForm>(texts, dialogs, owner);
    });
    registry.add(FormKind::Registration, [texts, &dialogs, submit](QWidget* owner) {
        return std::make_unique<RegistrationForm>(texts, dialogs, submit, owner,
                                                  RegistrationLook::registration());
    });
    // The same class as for Registration; only the look differs, and with it the way a work item
    // is opened.
    registry.add(FormKind::ReIssue, [texts, &dialogs, submit](QWidget* owner) {
        return std::make_unique<RegistrationForm>(texts, dialogs, submit, owner,
                                                  RegistrationLook::reIssue());
    });
    registry.add(FormKind::Renewal, [texts, &dialogs, submit](QWidget* owner) {
        // The dialog and the RequestForm value must belong together: the value goes into the
        // opening state, from which the rule for sending is later looked up.
        return std::make_unique<ReplacementForm<Renew, RequestForm::Renewal>>(texts, dialogs,
                                                                              submit, owner);
    });
    registry.add(FormKind::ChangeInformation, [texts, &dialogs, submit](QWidget* owner) {
        return std::make_unique<ReplacementForm<CReqChangeInfo, RequestForm::ChangeInformation>>(
            texts, dialogs, submit, owner);
    });
    registry.add(FormKind::AutomaticRenewal, [texts, &dialogs, submit](QWidget* owner) {
        return std::make_unique<CompensationForm>(texts, dialogs, submit, owner);
    });
}
