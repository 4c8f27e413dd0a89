#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <stop_token>
#include <vector>

// The diagnostics report a holder sends to the support desk: the program and its libraries, the
// installation and its deployment settings, the token module, the readers and the token, the
// certificates with their revocation status, whether the service, the download area and each
// OCSP responder can be reached (with the TLS details), and the last synchronisation's outcome.
//
// It holds no PIN, key, password or authentication code: PINs only as counts of tries left, and a
// deployment setting only by its value when its key is known to be public; every other key, also
// one this program does not know, is shown as "(set)" or "(not set)".
class DiagnosticsReport {
public:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString heading;
        std::vector<Entry> entries;
    };

    struct Options {
        // How long the connection test of one address may take.
        std::chrono::milliseconds probeTimeout{5000};
    };

    // Gathers the report of this installation and the token in the first reader. Runs for as
    // long as the slowest connection test or OCSP query (they run at once); a stop request ends
    // the tests early, and the report is still made from what was found.
    static DiagnosticsReport gather(const Options& options, const std::stop_token& stop);

    const std::vector<Section>& sections() const { return sections_; }
    // Plain UTF-8: each section's heading on a line of its own, then one "key: value" a line.
    QByteArray text() const;
    // The same content: an array of {"section": heading, "values": {key: value...}}.
    QByteArray json() const;

    // Whether a deployment setting ("group/key") may be shown with its value.
    static bool isPublicSetting(const QString& key);

private:
    std::vector<Section> sections_;
};
