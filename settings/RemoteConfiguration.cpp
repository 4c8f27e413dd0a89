/*
 * Fetches the configuration file of the download area and picks its values out of the text.
 * downloadConfiguration delivers the raw text through grab_, and the caller hands it to
 * parseConfiguration, which is independent of the class. The reachability check goes its own way,
 * with a separate session and its own time limits, and yields no text.
 */
#include "settings/RemoteConfiguration.h"

#include "settings/DeploymentSettings.h"

#include <limits>
#include <utility>

namespace {

// Narrower than QChar::isSpace: a no-break space, for example, remains part of a value.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// A value of nothing but blanks gives an empty string: begin reaches end and the second loop does
// not run.
QString trimBlanks(QStringView value) {
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && isBlank(value[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(value[end - 1])) {
        --end;
    }
    return value.sliced(begin, end - begin).toString();
}

// A missing key gives nothing, while a key with nothing after it gives an empty string, so callers
// can tell them apart. "ID04= Hello \r\n" gives "Hello"; the CR goes with the trimming.
std::optional<QString> valueOf(const QString& text, QStringView key) {
    const qsizetype at = text.indexOf(key);
    if (at < 0) {
        return std::nullopt;
    }
    const qsizetype begin = at + key.size();
    qsizetype end = text.indexOf(u'\n', begin);
    if (end < 0) {
        end = text.size();
    }
    return trimBlanks(QStringView(text).sliced(begin, end - begin));
}

// The decimal number at the start of the value, with an optional sign; anything else reads as 0.
// A number too large for an int keeps its sign at the int's limit, so it still switches on.
int leadingInteger(QStringView value) {
    // Leading blanks are not skipped here, as valueOf has already removed them. "12abc" gives 12;
    // "abc" and a lone "-" give 0.
    qsizetype i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == u'+' || value[i] == u'-')) {
        negative = value[i] == u'-';
        ++i;
    }
    qint64 number = 0;
    // 2147483648 is the size of the lowest int, one more than the highest.
    constexpr qint64 kLimit = qint64(std::numeric_limits<int>::max()) + 1;
    for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) {
        // Capping in each round keeps the product far inside 64 bits, however many digits follow.
        number = std::min(number * 10 + (value[i].unicode() - u'0'), kLimit);
    }
    if (negative) {
        return int(-number);
    }
    // The cap is one too high for a positive int, so 99999999999 ends as 2147483647; negated
    // above, the same cap just fits.
    return int(std::min<qint64>(number, std::numeric_limits<int>::max()));
}

}  // namespace

ConfigurationValues parseConfiguration(const QString& text) {
    ConfigurationValues values;
    if (const auto sync = valueOf(text, u"ID06=")) {
        values.synchronisation = leadingInteger(*sync);
    }
    values.tickerText = valueOf(text, u"ID04=");
    values.tickerAddress = valueOf(text, u"ID05=");
    values.serviceUrl = valueOf(text, u"ID07=");
    values.downloadBase = valueOf(text, u"ID08=");
    values.aboutUrl = valueOf(text, u"ID09=");
    return values;
}

// grab_ is built from the member and not from the parameter, which has been moved from by then.
// This relies on extraCaFile_ being declared before grab_ in the class.
RemoteConfiguration::RemoteConfiguration(QString downloadBase, QString extraCaFile)
    : downloadBase_(std::move(downloadBase)),
      extraCaFile_(std::move(extraCaFile)),
      grab_(extraCaFile_) {
    // The ticker click waits for this answer, so it gets shorter limits than a download.
    reachabilityLimits_.connect = std::chrono::seconds(10);
    reachabilityLimits_.stall = std::chrono::seconds(10);
    reachabilityLimits_.total = std::chrono::seconds(15);
}

RemoteConfiguration RemoteConfiguration::installed() {
    const DeploymentSettings& settings = DeploymentSettings::installed();
    return RemoteConfiguration(settings.downloadBase(), settings.caFile);
}

QString RemoteConfiguration::configurationAddress() const {
    return QStringLiteral("%1/%2").arg(downloadBase_, QLatin1String(kFileName));
}

bool RemoteConfiguration::downloadConfiguration(QString& text, std::stop_token stop) {
    return grab_.download(configurationAddress(), text, std::move(stop));
}

bool RemoteConfiguration::downloadAreaReachable(std::stop_token stop) const {
    // A session of its own leaves grab_ untouched, which also lets this method be const. The
    // address has a single slash before the file name, unlike configurationAddress.
    const CWebGrabSession session(QByteArrayLiteral("AutoUpdateAgent"), extraCaFile_);
    return session
        .open(downloadBase_ + QLatin1String(kFileName), true, true, 0, reachabilityLimits_,
              std::move(stop))
        .answered;
}

// Replaces the limits of both ways to the server, including the shorter ones the constructor chose
// for the reachability check.
void RemoteConfiguration::setTimeLimits(const HttpLimits& limits) {
    grab_.setTimeLimits(limits);
    reachabilityLimits_ = limits;
}
