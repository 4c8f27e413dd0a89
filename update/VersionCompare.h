#pragma once

#include <QByteArray>
#include <QString>

// The program's own version against the one the download area offers, each up to four decimal
// numbers separated by dots (major, minor, build, revision; missing ones count as 0).
namespace VersionCompare {

enum class Order {
    Newer,  // the download area has a later version
    Same,
    Older,
    OwnUnreadable,         // the program's own version is not such a text
    DownloadedUnreadable,  // nor is the downloaded one (a line end counts against it)
};

Order compare(const QString& own, const QByteArray& downloaded);

// Whether a version file's text can hold a version at all: ".0." at or after its second character.
bool looksLikeVersion(const QByteArray& text);

}  // namespace VersionCompare
