#include "settings/ProductSettings.h"

#include "settings/InstallFileCheck.h"

#include <QFileInfo>
#include <QSettings>

namespace ProductSettings {

namespace {

// The installation writes the values through a buffer of this size; anything larger is not a
// value it wrote.
constexpr qsizetype kMaxValueBytes = 2048;

}  // namespace

QString productKeyPath() {
    const QString chosen = qEnvironmentVariable("NORVANE_TM_SETTINGS");
    if (!chosen.isEmpty()) {
        return chosen;
    }
    return QSettings(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Norvane"),
                     QStringLiteral("Token Manager v1.0"))
        .fileName();
}

QString readProductValue(const QString& name) {
    const QString file = productKeyPath();
    // QSettings would treat a missing file as empty anyway; a directory, an unreadable file or one
    // that others could change must read as empty too, not as whatever QSettings makes of it.
    if (!InstallFileCheck::problemWith(file).isEmpty() || !QFileInfo(file).isReadable()) {
        return {};
    }
    const QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        return {};
    }
    // Only a plain text is a meaningful value; an unquoted comma makes QSettings read a list.
    const QVariant value = settings.value(name);
    if (value.typeId() != QMetaType::QString) {
        return {};
    }
    QString text = value.toString();
    if (text.toUtf8().size() > kMaxValueBytes) {
        return {};
    }
    return text;
}

QString readInstallPath() {
    return readProductValue(QStringLiteral("Path"));
}

int readReminderDays() {
    bool ok = false;
    const int days = readProductValue(QStringLiteral("ExpiryReminderDays")).trimmed().toInt(&ok);
    return ok && days >= 0 && days <= 365 ? days : kDefaultReminderDays;
}

}  // namespace ProductSettings
