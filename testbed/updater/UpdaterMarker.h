#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// What test-updater wrote into "updater-ran.txt": how it was started.
struct UpdaterMarker {
    QStringList arguments;  // argv, in order
    QString workingDirectory;
    QList<int> descriptors;  // open in it, its own listing left out

    static constexpr char kFileName[] = "updater-ran.txt";

    // The marker in directory once it is there; nothing when it does not come within the limit
    // (the limit only matters when something is wrong: the marker is written and renamed whole).
    static std::optional<UpdaterMarker> waitFor(
        const QString& directory, std::chrono::milliseconds limit = std::chrono::seconds(60));
};
