#pragma once

#include <QString>

namespace VersionText {

// "1.0.23.1102" when build or revision is set, "2.1" when only major or minor is, else empty.
QString format(int major, int minor, int build, int revision);

// The version this program was built as.
QString program();

}  // namespace VersionText
