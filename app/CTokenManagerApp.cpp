#include "app/CTokenManagerApp.h"

#include "app/CTokenManagerDlg.h"
#include "platform/SingleInstance.h"
#include "settings/DeploymentSettings.h"
#include "settings/PlatformTexts.h"
#include "settings/ProductSettings.h"

#include <QFile>
#include <QMessageBox>

#include <cstdio>

namespace {

// Fixed text: it must be readable even when the language files are not installed.
constexpr char kInstallMessage[] = "Please install middleware of Norvane Token v1";
constexpr char kProgramName[] = "norvane_dov11_v1_mgr";
constexpr char kInstanceName[] = "4485116F-F9EE-4190-B9D3-87FD1A4A7707";

}  // namespace

int CTokenManagerApp::initInstance() {
    PlatformTexts::install();
    const QString installPath = ProductSettings::readInstallPath();
    // The deployment may name another token module; every context of the process loads that one.
    TokenContext::useModule(QFile::encodeName(DeploymentSettings::installed().tokenModule));
    // The module is bound before the single-instance check, so a second copy binds it too.
    const bool bound = startupContext_.bind();
    // Without its deployment settings the window could only show empty pages and fail every
    // exchange; the reason is on standard error.
    const bool deployed = DeploymentSettings::installedUsable();
    if (!bound || installPath.isEmpty() || !deployed) {
        std::fprintf(stderr, "%s: %s\n", kProgramName, kInstallMessage);
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kProgramName),
                        QString::fromLatin1(kInstallMessage), QMessageBox::Ok);
        box.exec();
        return 1;
    }
    if (!SingleInstance::acquire(QByteArray(kInstanceName))) {
        return 0;
    }
    CTokenManagerDlg window(installedWindowOptions());
    window.exec();
    return 0;
}
