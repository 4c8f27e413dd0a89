#include "testbed/updater/UpdaterMarker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

std::optional<UpdaterMarker> UpdaterMarker::waitFor(const QString& directory,
                                                    std::chrono::milliseconds limit) {
    QFile file(directory + QLatin1Char('/') + QLatin1String(kFileName));
    const QDeadlineTimer deadline(limit);
    while (!file.exists()) {
        if (deadline.hasExpired()) {
            return std::nullopt;
        }
        QThread::msleep(10);
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    UpdaterMarker marker;
    while (!file.atEnd()) {
        const QString line = QString::fromLocal8Bit(file.readLine()).chopped(1);
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        const QString key = line.left(space);
        const QString value = line.mid(space + 1);
        if (key == QLatin1String("argv")) {
            marker.arguments.append(value);
        } else if (key == QLatin1String("cwd")) {
            marker.workingDirectory = value;
        } else if (key == QLatin1String("fd")) {
            marker.descriptors.append(value.toInt());
        }
    }
    return marker;
}
