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
// Fixed text as well: without a deployment's settings the language files cannot be read.
constexpr char kNotConfiguredMessage[] =
    "This installation has no usable deployment settings:\n\n%1\n\nThe authority's "
    "deployment settings belong in /etc/norvane-token-manager/deployment.ini; "
    "/usr/share/doc/norvane-token-manager/examples/deployment.ini.example lists every setting.";

enum class StartupExit { Ended = 0, NotInstalled = 1, NotConfigured = 2 };

int warn(const QString& text, StartupExit exit) {
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kProgramName), text, QMessageBox::Ok);
    // File names and keys are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return int(exit);
}

}  // namespace

int CTokenManagerApp::initInstance() {
    PlatformTexts::install();
    const QString installPath = ProductSettings::readInstallPath();
    // The deployment may name another token module; every context of the process loads that one.
    TokenContext::useModule(QFile::encodeName(DeploymentSettings::installed().tokenModule));
    // The module is bound before the single-instance check, so a second copy binds it too.
    const bool bound = startupContext_.bind();
    if (!bound || installPath.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", kProgramName, kInstallMessage);
        return warn(QString::fromLatin1(kInstallMessage), StartupExit::NotInstalled);
    }
    // Without its deployment settings the window could only show empty pages and fail every
    // exchange. The reason names the file and what is missing; it is on standard error too.
    if (!DeploymentSettings::installedUsable()) {
        return warn(
            QString::fromLatin1(kNotConfiguredMessage).arg(DeploymentSettings::installedProblem()),
            StartupExit::NotConfigured);
    }
    if (!SingleInstance::acquire(QByteArray(kInstanceName))) {
        return int(StartupExit::Ended);
    }
    CTokenManagerDlg window(installedWindowOptions());
    window.exec();
    return int(StartupExit::Ended);
}
