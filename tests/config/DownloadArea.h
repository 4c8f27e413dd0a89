#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

// The testbed's download area on 127.0.0.1 for one test: a private directory of files, served by
// testbed/download-area/serve in the given mode with the test PKI. The server stops when this
// object goes away, and on its own when the test program dies.
class DownloadArea {
public:
    // extra: further options of the server, e.g. {"--mode", "hang"}.
    explicit DownloadArea(const QStringList& extra = {});
    ~DownloadArea();
    DownloadArea(const DownloadArea&) = delete;
    DownloadArea& operator=(const DownloadArea&) = delete;

    bool started() const { return port_ > 0; }
    // What the server said when it did not start.
    QString failure() const { return failure_; }

    // Puts a file into the served directory.
    void putFile(const QString& name, const QByteArray& content) const;
    // Takes a file out of it again; the server answers 404 for it from then on.
    void removeFile(const QString& name) const;

    // "https://127.0.0.1:PORT/download/tokenV1/"
    QString downloadBase() const;
    // The requests the server has seen, one JSON object per line.
    QList<QVariantMap> requests() const;

    // The test PKI, made once per build tree; its ca-bundle.pem holds the trust anchors.
    static QString pkiDirectory();
    static QString caBundle() { return pkiDirectory() + QStringLiteral("/ca-bundle.pem"); }

private:
    QTemporaryDir files_;
    QProcess server_;
    int port_ = 0;
    QString failure_;
};
