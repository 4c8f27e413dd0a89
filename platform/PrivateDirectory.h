#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The holder's own working directory for files the program writes (the working copy of the
// language file, the reset-PIN state, the downloaded updater): the per-user cache directory
// "Norvane/Token Manager v1.0" (~/.cache/Norvane/Token Manager v1.0). It is created with mode 0700
// and refused when it is a link, not a directory, not owned by the user or writable by others (who
// could have planted files in it); one that others can only read is tightened to 0700 first.
// Nothing here uses a shared temporary directory.
namespace PrivateDirectory {

// The directory's path, created when missing; nothing when it cannot be made safe, with the
// reason in *error (when error is given).
std::optional<QString> path(QString* error = nullptr);

// Writes data as the whole content of the file name (a plain name, no directories) in the
// directory: a new file under a temporary name, opened without following links, synced and then
// renamed over the old one, so readers see either the old or the new content, never a part.
bool writeFile(const QString& name, const QByteArray& data, QString* error = nullptr);

// Reads the whole file name from the directory without following a link; refuses anything but a
// regular file of the user's with a single name, and a file larger than maxBytes.
std::optional<QByteArray> readFile(const QString& name, qint64 maxBytes, QString* error = nullptr);

}  // namespace PrivateDirectory
