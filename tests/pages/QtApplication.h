#pragma once

#include <QApplication>

// The one QApplication of a widget test program, created on first use. It is never destroyed:
// at exit Qt's own globals may already be gone, and tearing it down then crashes.
inline QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "widget-test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// A first base class for fixtures whose members are widgets: the application exists before them.
struct WithQtApplication {
    WithQtApplication() { qtApplication(); }
};
