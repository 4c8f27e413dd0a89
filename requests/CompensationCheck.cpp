/*
 * Confirms a compensation against the token before anything is sent. The check takes the PIN out
 * of the input, opens a session, logs in afresh with that PIN, searches for the certificate with
 * the old serial number and then rebuilds the input from it. The first stage that fails ends the
 * check, so a refused input keeps all its values except the PIN.
 */
#include "requests/CompensationCheck.h"

#include "requests/CertificateChoice.h"
#include "token/PinTries.h"
#include "token/TokenContext.h"
#include "token/TokenObjects.h"
#include "token/UserLogin.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

bool checkCompensation(RequestInput& input, Dialogs& dialogs, const TextSource& texts) {
    const std::shared_ptr<Secret> pin = std::exchange(input.pin, nullptr);
    const auto refuse = [&](TextId text) {
        dialogs.showMessage(texts(text), texts(TextId::Caption), MessageIcon::Error);
        return false;
    };

    TokenContext token;
    CK_TOKEN_INFO info{};
    if (token.openSession() != OpenSessionResult::Open || !token.readTokenInfo(info)) {
        return refuse(TextId::TokenUnreadable);
    }
    if (!mayRiskUserPin(readUserPinTries(token), dialogs, texts)) {
        if (pin) {
            pin->clear();
        }
        return false;
    }
    // Only the PIN typed into the prompt confirms the compensation, not an earlier login.
    token.logout();
    // Without a PIN an empty view is passed, so loginUser still decides the outcome.
    const CK_RV login = token.loginUser(pin ? pin->view() : QByteArrayView());
    if (pin) {
        pin->clear();
    }
    if (login != CKR_OK) {
        // Read again, because the failed login may have changed the count taken before it.
        tellUserPinRefused(dialogs, texts, readUserPinTries(token));
        return false;
    }

    // The holder may have removed the certificate since the prompt opened.
    std::vector<TokenCertificate> certificates;
    // If no session opens, the list stays empty and the search below ends in the refusal.
    if (token.openSession() == OpenSessionResult::Open) {
        TokenObjects::listCertificates(token, certificates);
    }
    const auto old = std::find_if(
        certificates.begin(), certificates.end(), [&input](const TokenCertificate& certificate) {
            return !input.oldSerialNumber.isEmpty() &&
                   TokenObjects::serialNumberText(certificate.certificate.get())
                           .compare(input.oldSerialNumber, Qt::CaseInsensitive) == 0;
        });
    if (old == certificates.end()) {
        return refuse(TextId::CertificateNotOnToken);
    }
    // The old serial number is read from input before the assignment replaces it.
    input = CertificateChoices::compensationInput(CertificateChoices::describe(*old),
                                                  input.oldSerialNumber);
    return true;
}
