#include "testbed/tokenws/RequestLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace {

// Written under a temporary name, then renamed: a reader sees the whole file or none. Not
// synced to disk: the records serve the run that made them, and a sync per request would cost
// more than the request.
void writeWhole(const QString& path, const QByteArray& bytes) {
    const QString temporary = path + QStringLiteral(".part");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        qWarning("tokenws-service: cannot write %s", qPrintable(temporary));
        return;
    }
    file.close();
    QFile::remove(path);
    if (!QFile::rename(temporary, path)) {
        qWarning("tokenws-service: cannot write %s", qPrintable(path));
    }
}

}  // namespace

RequestLog::RequestLog(QString directory) : directory_(std::move(directory)) {
    if (enabled()) {
        QDir().mkpath(directory_);
    }
}

int RequestLog::record(const QString& name, const QByteArray& raw, QJsonObject summary) {
    const int sequence = ++sequence_;
    if (!enabled()) {
        return sequence;
    }
    const QString stem =
        QDir(directory_)
            .filePath(QStringLiteral("%1-%2").arg(sequence, 4, 10, QLatin1Char('0')).arg(name));
    summary.insert(QStringLiteral("sequence"), sequence);
    writeWhole(stem + QStringLiteral(".http"), raw);
    writeWhole(stem + QStringLiteral(".json"),
               QJsonDocument(summary).toJson(QJsonDocument::Indented));
    return sequence;
}
