/*
 * Collects the state of the program, its settings, the token and its network addresses into a list
 * of headed sections, and renders that list as plain text or JSON. gather does all the collecting:
 * local settings first, then the token, then the connection tests and certificate checks, which
 * need addresses and certificates from the earlier steps. Missing pieces become entries such as
 * "(none)" or "no", so the report goes on without them. text and json only format the stored
 * sections, so what may be shown is decided while gathering.
 */
#include "report/DiagnosticsReport.h"

#include "app/VersionText.h"
#include "pages/TokenInfoValues.h"
#include "report/TlsProbe.h"
#include "report/TokenReading.h"
#include "settings/DeploymentSettings.h"
#include "settings/ProductSettings.h"
#include "sync/LastSynchronisation.h"
#include "token/TokenContext.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSysInfo>
#include <QUrl>

#include <openssl/crypto.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <thread>

namespace {

using Entry = DiagnosticsReport::Entry;
using Section = DiagnosticsReport::Section;

// Settings of deployment.ini that hold key material or authentication codes. Together with the
// unknown ones they are shown only as set or not set.
constexpr const char* kSecretSettings[] = {"keys/tripleDesKey", "keys/clientId",
                                           "keys/clientSecret", "keys/clientKeyPassword",
                                           "keys/defaultUserPin"};
// Settings that are addresses and file names, shown with their values.
constexpr const char* kPublicSettings[] = {"service/host",
                                           "service/namespace",
                                           "download/host",
                                           "keys/serviceCertificate",
                                           "keys/clientKeyContainer",
                                           "keys/updaterPublisherCertificate",
                                           "tls/caFile"};

// Compares whole keys, with case, so a key spelled differently from the table counts as not
// listed.
bool listed(const auto& names, const QString& key) {
    return std::any_of(std::begin(names), std::end(names),
                       [&key](const char* name) { return key == QLatin1String(name); });
}

QString yesNo(bool value) {
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// qVersion and OpenSSL_version name the libraries loaded at run time, which can differ from the
// ones the program was built with.
Section programSection() {
    return {QStringLiteral("Program"),
            {{QStringLiteral("version"), VersionText::program()},
             {QStringLiteral("Qt"), QLatin1String(qVersion())},
             {QStringLiteral("OpenSSL"), QLatin1String(OpenSSL_version(OPENSSL_VERSION))},
             {QStringLiteral("system"), QSysInfo::prettyProductName()},
             {QStringLiteral("kernel"), QSysInfo::kernelVersion()},
             {QStringLiteral("architecture"), QSysInfo::currentCpuArchitecture()}}};
}

Section installationSection(const QString& installDir,
                            const std::optional<DeploymentSettings>& deployment,
                            const QString& deploymentError) {
    Section section{QStringLiteral("Installation"),
                    {{QStringLiteral("product settings"), ProductSettings::productKeyPath()},
                     {QStringLiteral("install path"),
                      installDir.isEmpty() ? QStringLiteral("(none)") : installDir},
                     {QStringLiteral("language"),
                      ProductSettings::readProductValue(QStringLiteral("InstallLanguageId"))}}};
    // Without an install path gather loads no deployment settings, so there is no reason to show
    // and the line is left out instead of reading as a refusal.
    if (!installDir.isEmpty()) {
        section.entries.push_back({QStringLiteral("deployment settings"),
                                   deployment ? QStringLiteral("usable")
                                              : QStringLiteral("refused: ") + deploymentError});
    }
    return section;
}

QString settingText(const QVariant& value) {
    // An unquoted comma makes QSettings read a list.
    if (value.typeId() == QMetaType::QStringList) {
        // Joining restores a readable value: a file line holding a,b is read as two items and
        // shown as "a, b". A plain toString on a list of several items would give empty text, and
        // a set value would look unset.
        return value.toStringList().join(QStringLiteral(", "));
    }
    return value.toString();
}

// Reads the file directly instead of using the loaded DeploymentSettings, so its keys are listed
// even when loading refused it. That is when they are most useful.
Section deploymentSection(const QString& installDir) {
    Section section{QStringLiteral("Deployment settings"), {}};
    const QString file = QDir(installDir).filePath(QStringLiteral("deployment.ini"));
    // The empty path is tested as well because QDir takes it for the current directory, and an
    // unrelated deployment.ini there would be reported.
    if (installDir.isEmpty() || !QFileInfo(file).isFile()) {
        section.entries.push_back({QStringLiteral("file"), QStringLiteral("(none)")});
        return section;
    }
    section.entries.push_back({QStringLiteral("file"), file});
    const QSettings settings(file, QSettings::IniFormat);
    for (const QString& key : settings.allKeys()) {
        const QString value = settingText(settings.value(key));
        // A hidden key still tells whether it has a value, which is enough to spot a missing
        // setting without printing it.
        const bool shown = DiagnosticsReport::isPublicSetting(key);
        section.entries.push_back({key, shown ? value
                                              : (value.isEmpty() ? QStringLiteral("(not set)")
                                                                 : QStringLiteral("(set)"))});
    }
    return section;
}

// An address to test, with what it is.
struct Address {
    // Becomes part of the section heading; several OCSP responders share one name and differ by
    // url.
    QString name;
    QString url;
};

// Gives nothing for an address that cannot be probed: invalid, without a host, or with a scheme
// other than http and https. A port in the address wins; otherwise https gives 443 and http gives
// 80.
std::optional<ProbeTarget> targetOf(const QUrl& url, const QString& extraCaFile) {
    const bool tls = url.scheme() == QLatin1String("https");
    if (!url.isValid() || url.host().isEmpty() || (!tls && url.scheme() != QLatin1String("http"))) {
        return std::nullopt;
    }
    return ProbeTarget{url.host(), quint16(url.port(tls ? 443 : 80)), tls, extraCaFile};
}

Section connectionSection(const Address& address, const std::optional<ProbeResult>& probe) {
    Section section{QStringLiteral("Connection: ") + address.name,
                    {{QStringLiteral("address"), address.url}}};
    // An empty probe means targetOf refused the address and no test was started, not that a test
    // failed.
    if (!probe) {
        section.entries.push_back({QStringLiteral("reachable"), QStringLiteral("no")});
        section.entries.push_back(
            {QStringLiteral("error"), QStringLiteral("not an http or https address")});
        return section;
    }
    const bool tls = QUrl(address.url).scheme() == QLatin1String("https");
    // For https an open connection is not enough: connected without a handshake gives "no".
    // Certificate verification does not count here and has its own line, so "reachable: yes" can
    // stand beside "certificate verified: no".
    section.entries.push_back(
        {QStringLiteral("reachable"), yesNo(probe->connected && (!tls || probe->handshake))});
    if (probe->handshake) {
        section.entries.insert(section.entries.end(),
                               {{QStringLiteral("TLS protocol"), probe->protocol},
                                {QStringLiteral("TLS cipher"), probe->cipher},
                                {QStringLiteral("certificate verified"), yesNo(probe->verified)},
                                {QStringLiteral("certificate subject"), probe->peerSubject},
                                {QStringLiteral("certificate issuer"), probe->peerIssuer},
                                {QStringLiteral("certificate expires"), probe->peerExpiry}});
    }
    if (!probe->error.isEmpty()) {
        section.entries.push_back({QStringLiteral("error"), probe->error});
    }
    return section;
}

QStringList ocspAddresses(X509* certificate) {
    QStringList addresses;
    // The get1 call returns a list that the caller owns, or null when the certificate names no
    // responder. The strings are copied into addresses before X509_email_free releases the list;
    // that call accepts null too.
    STACK_OF(OPENSSL_STRING)* urls = X509_get1_ocsp(certificate);
    for (int i = 0; urls != nullptr && i < sk_OPENSSL_STRING_num(urls); ++i) {
        addresses << QString::fromUtf8(sk_OPENSSL_STRING_value(urls, i));
    }
    X509_email_free(urls);
    return addresses;
}

QString nameOf(const X509_NAME* name) {
    return distinguishedNameText(name);
}

// The token's part of the report: module, readers, token, PIN tries, certificates; the OCSP
// responders the certificates name are added to addresses.
struct TokenPart {
    std::vector<Section> sections;
    std::vector<TokenCertificate> certificates;
    // states[i] belongs to certificates[i]. readToken fills both in the same order and gather
    // indexes them together, so neither may be sorted or filtered alone.
    std::vector<CertificateState> states;
};

// Adds sections as far as the token can be read and stops at the first missing layer: no module
// leaves one section, no usable token leaves three. The certificate lists then stay empty, and
// gather goes on with the deployment addresses. The context ends with this call, so whatever the
// later checks need must be stored in part.
void readToken(TokenPart& part) {
    TokenContext context;
    Section module{QStringLiteral("Token module"),
                   {{QStringLiteral("file name"), QLatin1String(NORVANE_MODULE_FILE_NAME)}}};
    // A context that is already bound is used as it is; bind is tried only otherwise.
    if (!context.isBound() && !context.bind()) {
        module.entries.push_back({QStringLiteral("loaded"), QStringLiteral("no")});
        part.sections.push_back(module);
        return;
    }
    const ModuleInfo info = readModuleInfo(context);
    module.entries.insert(module.entries.end(),
                          {{QStringLiteral("loaded"), QStringLiteral("yes")},
                           {QStringLiteral("path"), info.path},
                           {QStringLiteral("manufacturer"), info.manufacturer},
                           {QStringLiteral("description"), info.description},
                           {QStringLiteral("version"), info.version},
                           {QStringLiteral("PKCS#11 version"), info.cryptokiVersion}});
    part.sections.push_back(module);

    Section readers{QStringLiteral("Readers"), {}};
    for (const ReaderInfo& each : info.readers) {
        readers.entries.push_back(
            {QStringLiteral("reader %1").arg(each.slot),
             each.description + (each.tokenPresent ? QStringLiteral(" (token present)")
                                                   : QStringLiteral(" (empty)"))});
    }
    part.sections.push_back(readers);

    Section token{QStringLiteral("Token"), {}};
    CK_TOKEN_INFO tokenInfo{};
    // The session comes first, and the token information is read only once it is open. Failure of
    // either step is reported as no token present.
    if (context.openSession() != OpenSessionResult::Open || !context.readTokenInfo(tokenInfo)) {
        token.entries.push_back({QStringLiteral("present"), QStringLiteral("no")});
        part.sections.push_back(token);
        return;
    }
    const TokenInfoValues values = tokenInfoValues(tokenInfo);
    token.entries = {{QStringLiteral("label"), values.label},
                     {QStringLiteral("serial number"), values.serialNumber},
                     {QStringLiteral("total memory"), values.totalMemory},
                     {QStringLiteral("free memory"), values.freeMemory},
                     {QStringLiteral("PIN length"),
                      QStringLiteral("%1 to %2").arg(values.minPinLength, values.maxPinLength)},
                     {QStringLiteral("hardware version"), values.hardwareVersion},
                     {QStringLiteral("firmware version"), values.firmwareVersion}};
    PinStatus status;
    if (context.readPinStatus(status) == PinStatusResult::Read) {
        // Formats the counters: 3 and 10 give "3 of 10", while 0 and 10 give "0 of 10 (locked)".
        const auto tries = [](int left, int maximum) {
            return QStringLiteral("%1 of %2%3")
                .arg(left)
                .arg(maximum)
                .arg(left == 0 ? QStringLiteral(" (locked)") : QString());
        };
        token.entries.push_back(
            {QStringLiteral("user PIN tries left"), tries(status.userLeft, status.userMax)});
        token.entries.push_back(
            {QStringLiteral("SO PIN tries left"), tries(status.soLeft, status.soMax)});
    } else {
        // A failed read must not fall back to zero tries, since that would be printed as a locked
        // PIN.
        token.entries.push_back({QStringLiteral("PIN tries left"), QStringLiteral("unknown")});
    }
    part.sections.push_back(token);

    TokenObjects::listCertificates(context, part.certificates);
    // The time is taken once so that every certificate is judged against the same moment.
    const QDateTime now = systemClock()();
    for (const TokenCertificate& each : part.certificates) {
        // This is a starting state; gather passes the list to checkCertificateStates before any of
        // it is printed.
        part.states.push_back(CertificateListing::initialState(each.certificate.get(), now));
    }
}

Section certificateSection(int position, const TokenCertificate& certificate,
                           CertificateState state) {
    // Borrowed from the certificate, as are the names and dates read from it below, so nothing
    // here is freed.
    X509* x509 = certificate.certificate.get();
    const QStringList responders = ocspAddresses(x509);
    // position counts from 0 and the heading from 1, so the first certificate is "Certificate 1".
    return {QStringLiteral("Certificate %1").arg(position + 1),
            {{QStringLiteral("subject"), nameOf(X509_get_subject_name(x509))},
             {QStringLiteral("issuer"), nameOf(X509_get_issuer_name(x509))},
             {QStringLiteral("serial number"), TokenObjects::serialNumberText(x509)},
             {QStringLiteral("valid from"), TokenObjects::validityText(X509_get0_notBefore(x509))},
             {QStringLiteral("valid to"), TokenObjects::validityText(X509_get0_notAfter(x509))},
             {QStringLiteral("status"), certificateStateText(state)},
             {QStringLiteral("OCSP responders"), responders.isEmpty()
                                                     ? QStringLiteral("(none)")
                                                     : responders.join(QStringLiteral(", "))}}};
}

Section synchronisationSection() {
    const std::optional<LastSynchronisation::Outcome> last = LastSynchronisation::read();
    if (!last) {
        return {QStringLiteral("Last synchronisation"),
                {{QStringLiteral("outcome"), QStringLiteral("none recorded")}}};
    }
    return {QStringLiteral("Last synchronisation"),
            {{QStringLiteral("time"), last->time.toString(Qt::ISODate)},
             {QStringLiteral("outcome"), LastSynchronisation::resultText(last->result)}}};
}

}  // namespace

bool DiagnosticsReport::isPublicSetting(const QString& key) {
    // Only a key in the public table is shown, so a new or misspelled one stays hidden until
    // someone adds it there. The secret table is asked first and wins if a key ever lands in both:
    // "tls/caFile" is shown, "keys/clientSecret" is not.
    return !listed(kSecretSettings, key) && listed(kPublicSettings, key);
}

// Blocks until the probes and certificate checks are over, so it belongs on a worker thread. A
// stop request is handed to those network steps; the settings and token reads before them do not
// look at it, and a report is returned either way.
DiagnosticsReport DiagnosticsReport::gather(const Options& options, const std::stop_token& stop) {
    DiagnosticsReport report;
    report.sections_.push_back(programSection());

    const QString installDir = ProductSettings::readInstallPath();
    QString deploymentError;
    const std::optional<DeploymentSettings> deployment =
        installDir.isEmpty() ? std::nullopt
                             : DeploymentSettings::load(installDir, &deploymentError);
    report.sections_.push_back(installationSection(installDir, deployment, deploymentError));
    report.sections_.push_back(deploymentSection(installDir));

    TokenPart token;
    // Must come before the address list is built, because the certificates supply the OCSP
    // responders.
    readToken(token);
    report.sections_.insert(report.sections_.end(), token.sections.begin(), token.sections.end());

    std::vector<Address> addresses;
    QString extraCaFile;
    if (deployment) {
        extraCaFile = deployment->caFile;
        addresses.push_back({QStringLiteral("service"), deployment->serviceUrl()});
        addresses.push_back({QStringLiteral("download area"), deployment->downloadBase()});
    }
    for (const TokenCertificate& each : token.certificates) {
        for (const QString& url : ocspAddresses(each.certificate.get())) {
            // Certificates from one issuer often name the same responder; comparing the url text
            // tests it once. Two spellings of one address count as two.
            if (std::none_of(addresses.begin(), addresses.end(),
                             [&url](const Address& known) { return known.url == url; })) {
                addresses.push_back({QStringLiteral("OCSP responder"), url});
            }
        }
    }

    // The OCSP checks and the connection tests all run at once; the report waits for the last.
    std::vector<std::optional<ProbeResult>> probes(addresses.size());
    {
        // The jthreads join when this block ends, which is what makes it valid to read probes
        // afterwards. Moving the vector out of the block would let the sections below read results
        // still being written.
        std::vector<std::jthread> tests;
        for (size_t i = 0; i < addresses.size(); ++i) {
            const std::optional<ProbeTarget> target = targetOf(QUrl(addresses[i].url), extraCaFile);
            if (target) {
                // i and target are copied because they change or end with each pass of the loop.
                // Each thread writes only its own element of probes, whose size is fixed
                // beforehand, so no lock is needed.
                tests.emplace_back([&, i, target] {
                    probes[i] = probeAddress(*target, options.probeTimeout, stop);
                });
            }
        }
        // Runs on the calling thread while the probes are under way, so the two waits overlap
        // instead of adding up.
        checkCertificateStates(token.certificates, token.states, stop);
    }
    // Certificate and connection sections are built only here, when the states and probes are
    // final. Both loops keep the order in which the items were collected.
    for (size_t i = 0; i < token.certificates.size(); ++i) {
        report.sections_.push_back(
            certificateSection(int(i), token.certificates[i], token.states[i]));
    }
    for (size_t i = 0; i < addresses.size(); ++i) {
        report.sections_.push_back(connectionSection(addresses[i], probes[i]));
    }
    report.sections_.push_back(synchronisationSection());
    return report;
}

QByteArray DiagnosticsReport::text() const {
    QString text = QStringLiteral("Norvane Token Manager diagnostics report\n");
    for (const Section& section : sections_) {
        text += u'\n' + section.heading + u'\n';
        for (const Entry& entry : section.entries) {
            // One line per value, whatever the value holds.
            QString value = entry.value;
            // A line break inside a certificate name or error text would otherwise look like a
            // further entry. Each break character becomes one space, so a CR LF pair leaves two.
            value.replace(u'\n', u' ').replace(u'\r', u' ');
            text += entry.key + QStringLiteral(": ") + value + u'\n';
        }
    }
    return text.toUtf8();
}

// Sections form an array because headings can repeat, as with two OCSP responders, and because
// their order matters. Within a section the values form an object, which sorts its keys and keeps
// only the last value of a repeated key, so keys must be unique there. Line breaks stay in the
// values, since JSON escapes them.
QByteArray DiagnosticsReport::json() const {
    QJsonArray sections;
    for (const Section& section : sections_) {
        QJsonObject values;
        for (const Entry& entry : section.entries) {
            values.insert(entry.key, entry.value);
        }
        sections.append(QJsonObject{{QStringLiteral("section"), section.heading},
                                    {QStringLiteral("values"), values}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("sections"), sections}})
        .toJson(QJsonDocument::Indented);
}
