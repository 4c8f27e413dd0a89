#pragma once

#include <QString>

// The two values the installation records: where the program is installed ("Path") and the
// language chosen at installation ("InstallLanguageId", "1033" = English); and the holder's
// administrator's choice of expiry reminders. They live in the
// system-wide INI file "/etc/xdg/Norvane/Token Manager v1.0.ini"; the environment variable
// NORVANE_TM_SETTINGS names another file (for the testbed and the tests). Read-only, read anew on
// every call, never cached. A file that others could change reads as empty (InstallFileCheck).
// The file is in QSettings' INI form: a value holding a comma, semicolon or backslash is written
// in double quotes, as QSettings writes it (an unquoted comma makes a list, which reads as empty).
namespace ProductSettings {

// The file the values are read from.
QString productKeyPath();
// The value's text; empty on any failure, and for a value longer than 2048 bytes.
QString readProductValue(const QString& name);
// readProductValue("Path").
QString readInstallPath();
// How many days before a certificate ends the holder is reminded of it at insertion
// ("ExpiryReminderDays"): 0 to 365, 0 for no reminders; kDefaultReminderDays when missing or
// anything else.
constexpr int kDefaultReminderDays = 30;
int readReminderDays();

}  // namespace ProductSettings
