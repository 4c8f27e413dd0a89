#pragma once

#include <QByteArray>
#include <QString>

// Saving the diagnostics report where the holder said, whole or not at all (WholeFile). Only a
// new name or a regular file is written: a link, a pipe or a device at the name is left alone.
namespace ReportFile {

enum class SaveResult { Saved, NotRegularFile, NoPermission, NoSpace, Failed };

// Whether save would write at path: nothing is there yet, or a regular file (not through a link).
bool mayReplace(const QString& path);

SaveResult save(const QString& path, const QByteArray& content);

// One line that says why the report was not saved to path; empty for Saved.
QString failureText(SaveResult result, const QString& path);

}  // namespace ReportFile
