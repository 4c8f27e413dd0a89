#pragma once

#include "settings/CWebGrab.h"

#include <QString>

#include <optional>
#include <stop_token>

// The values of one configuration file; a key that is not in the file leaves its value unset.
struct ConfigurationValues {
    int synchronisation = 0;               // "ID06=": non-zero runs the synchronisation
    std::optional<QString> tickerText;     // "ID04="
    std::optional<QString> tickerAddress;  // "ID05="
    std::optional<QString> serviceUrl;     // "ID07="
    std::optional<QString> downloadBase;   // "ID08=": where updates are looked for
    std::optional<QString> aboutUrl;       // "ID09=": the home page's web page
};

// Reads the keys of a configuration file. The first occurrence of a key counts wherever it stands;
// its value runs to the next LF and loses spaces, tabs, CR and LF at both ends.
ConfigurationValues parseConfiguration(const QString& text);

// The configuration file of the download area. It always comes from the download base the
// installation names, never from an "ID08=" value.
class RemoteConfiguration {
public:
    static constexpr char kFileName[] = "norvane_dov11_v1_mgr.cfg";

    // downloadBase ends with "/": "https://<download host>/download/tokenV1/".
    RemoteConfiguration(QString downloadBase, QString extraCaFile);
    // The download base and trust anchors of the installed deployment.
    static RemoteConfiguration installed();

    // The base and the file name joined by "/", so two slashes stand before the name.
    QString configurationAddress() const;

    // Downloads the file. False when no answer arrived (connection, certificate, time limit,
    // a file over 1 MiB, a stop request); a server error page is a successful download without
    // keys.
    bool downloadConfiguration(QString& text, std::stop_token stop = {});

    // Whether the download area answers for the configuration file over a verified connection.
    // Blocks for at most about 15 seconds, or about a second after a stop request (then false).
    bool downloadAreaReachable(std::stop_token stop = {}) const;

    void setTimeLimits(const HttpLimits& limits);
    const CWebGrab& grab() const { return grab_; }

private:
    QString downloadBase_;
    QString extraCaFile_;
    CWebGrab grab_;
    HttpLimits reachabilityLimits_;
};
