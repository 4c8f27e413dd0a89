#pragma once

#include "ui/MainWindowState.h"

#include <QString>

// Writes the values of a downloaded configuration file into the window's state and shows the
// home page's address when the file names one. The service and download addresses are taken only
// when they are plain https addresses: anything else keeps the address the window had. Returns
// the value of "ID06=" (0 when absent or not a number).
int applyConfiguration(const QString& text, MainWindowState& window);
