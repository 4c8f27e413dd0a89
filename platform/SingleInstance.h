#pragma once

#include <QByteArray>

namespace SingleInstance {

// Takes the system-wide marker of the given name for the rest of the process's life. Returns
// false only when another process holds it. The marker is an abstract Unix socket: it needs no file,
// cannot be left behind by a crash, and vanishes when the process ends.
bool acquire(const QByteArray& name);

}  // namespace SingleInstance
