#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace SingleInstance {

// Takes this user's marker of the given name for the rest of the process's life. Returns false
// only when another process of the same user holds it: each user has a marker of their own, so
// another account's copy never keeps this one from running. The marker is an abstract Unix socket:
// it needs no file, cannot be left behind by a crash, and vanishes when the process ends.
bool acquire(const QByteArray& name);

// The socket's abstract name (without the leading zero byte) for the user uid.
QByteArray markerName(const QByteArray& name, uid_t uid);

}  // namespace SingleInstance
