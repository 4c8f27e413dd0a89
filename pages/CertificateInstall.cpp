/*
 * Walks the holder through one installation: confirm, install, refresh the list, report.
 */
#include "pages/CertificateInstall.h"

#include "token/TokenObjects.h"
#include "ui/Dialogs.h"

bool installCertificateFromFile(TokenContext& context, const QString& path, Dialogs& dialogs,
                                const TextSource& texts, const std::function<void()>& relist) {
    const QString caption = texts(TextId::Caption);
    // The path is tested first, so a cancelled file choice ends here without a question or a
    // message.
    if (path.isEmpty() || !dialogs.ask(texts(TextId::InstallCertificateQuestion), caption,
                                       MessageIcon::Question, QuestionButtons::YesNo)) {
        return false;
    }
    // Every result other than Installed ends in the same message, and relist is not called.
    if (TokenObjects::installCertificateFile(path, context) != InstallResult::Installed) {
        dialogs.showMessage(texts(TextId::CertificateNotInstalled), caption, MessageIcon::Error);
        return false;
    }
    relist();
    dialogs.showMessage(texts(TextId::CertificateInstalled), caption, MessageIcon::Information);
    return true;
}
