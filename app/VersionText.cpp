/*
 * Formats four version numbers as text, in a length chosen by which are nonzero.
 */
#include "app/VersionText.h"

namespace VersionText {

QString format(int major, int minor, int build, int revision) {
    if (build != 0 || revision != 0) {
        return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(build).arg(revision);
    }
    if (major != 0 || minor != 0) {
        return QStringLiteral("%1.%2").arg(major).arg(minor);
    }
    return QString();
}

QString program() {
    return format(TM_VERSION_MAJOR, TM_VERSION_MINOR, TM_VERSION_BUILD, TM_VERSION_REVISION);
}

}  // namespace VersionText
