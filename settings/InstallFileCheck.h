#pragma once

#include <QString>

// The files that tell the program where to connect and which keys to trust (the product settings,
// deployment.ini and the files it names) are taken only when nobody but root and the user running
// the program can change them. A file that another account could rewrite or swap would let that
// account redirect the holder's PINs and requests.
namespace InstallFileCheck {

// Empty when path names a regular file that only root and this user can change: the file, every
// directory on the way to it and every link followed there belong to root or this user, and
// neither the file nor those directories can be written by their group or by others (a directory
// with the sticky bit, such as /tmp, keeps others to their own entries and passes). Otherwise
// one line saying what is wrong, naming the path.
QString problemWith(const QString& path);

}  // namespace InstallFileCheck
