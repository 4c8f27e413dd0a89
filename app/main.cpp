#include "app/CTokenManagerApp.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // These names place the per-user private directory (~/.cache/Norvane/Token Manager v1.0).
    QApplication::setOrganizationName(QStringLiteral("Norvane"));
    QApplication::setApplicationName(QStringLiteral("Token Manager v1.0"));
    CTokenManagerApp app;
    return app.initInstance();
}
