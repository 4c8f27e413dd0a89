#pragma once

#include <QString>

#include <cerrno>
#include <cstring>

// Error texts of the file helpers, for callers that want to know why: "<what> <path>: <reason>".
namespace SystemError {

// Stores the text where the caller asked for one; callers that pass nothing get no text.
inline void setError(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
}

// The text of the last failed system call (errno) on a path.
inline QString systemError(const QString& what, const QString& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace SystemError
