#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>

// Keeps every request the reference service receives, for tests to read: NNNN-<name>.http holds
// the bytes as they came off the connection (after TLS), NNNN-<name>.json a readable summary.
// The summary is written last, under a temporary name then renamed, so a reader that sees it
// finds both files whole.
class RequestLog {
public:
    explicit RequestLog(QString directory);

    bool enabled() const { return !directory_.isEmpty(); }
    // Returns the sequence number given to the request.
    int record(const QString& name, const QByteArray& raw, QJsonObject summary);

private:
    QString directory_;
    std::atomic<int> sequence_{0};
};
