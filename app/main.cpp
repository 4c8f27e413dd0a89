#include "app/CTokenManagerApp.h"

#include <QApplication>

#include <sys/prctl.h>

int main(int argc, char* argv[]) {
    // The deployment's keys stay in memory for the whole run, and PINs pass through it: no core
    // dump may carry them, and no other process of the user may read them by tracing this one.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    QApplication application(argc, argv);
    // These names place the per-user private directory (~/.cache/Norvane/Token Manager v1.0).
    QApplication::setOrganizationName(QStringLiteral("Norvane"));
    QApplication::setApplicationName(QStringLiteral("Token Manager v1.0"));
    CTokenManagerApp app;
    return app.initInstance();
}
