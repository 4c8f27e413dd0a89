/*
 * Prints the certificates and key pairs of a token as text or JSON, after logging the user in. The
 * token is read in one go and logged out; validity and status are then worked out from what was
 * read. CertificateListing::build arranges the result as a tree, which is flattened into one row
 * per root. Rows refer to certificates and their states by index, so those two vectors must keep
 * the same order and length from the listing to the output. The exit code tells a wrong PIN from a
 * locked one.
 */
#include "cli/PinInput.h"
#include "cli/Verb.h"

#include "pages/CertificateListing.h"
#include "report/TokenReading.h"
#include "token/TokenContext.h"
#include "token/UserLogin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// One row of the output: a certificate with its container, or a key pair without one.
struct ContainerRow {
    // Index into both Listing::certificates and Listing::states; negative for a key pair without a
    // certificate, so it must be tested before use.
    int certificate = -1;
    QString container;
    bool publicKey = false;
    bool privateKey = false;
};

// Expects a tree of three levels: root, container, key. The key flags gather over all containers
// under a root, while the container text is that of the last one; a root without children keeps an
// empty text and no keys.
std::vector<ContainerRow> rowsOf(const std::vector<CertificateItem>& roots) {
    std::vector<ContainerRow> rows;
    for (const CertificateItem& root : roots) {
        ContainerRow row;
        row.certificate = root.certificate;
        for (const CertificateItem& container : root.children) {
            row.container = container.text;
            for (const CertificateItem& key : container.children) {
                row.publicKey = row.publicKey || key.kind == CertificateItemKind::PublicKey;
                row.privateKey = row.privateKey || key.kind == CertificateItemKind::PrivateKey;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

QString keysText(const ContainerRow& row) {
    QStringList keys;
    if (row.privateKey) {
        keys << QStringLiteral("private");
    }
    if (row.publicKey) {
        keys << QStringLiteral("public");
    }
    return keys.isEmpty() ? QStringLiteral("none") : keys.join(QStringLiteral(", "));
}

// states[i] belongs to certificates[i], and rows hold such an index, so sorting or removing
// entries in one vector alone would pair certificates with the wrong status.
struct Listing {
    std::vector<TokenCertificate> certificates;
    std::vector<CertificateState> states;
    std::vector<ContainerRow> rows;
};

QJsonDocument toJson(const Listing& listing) {
    QJsonArray certificates;
    QJsonArray keyPairs;
    for (const ContainerRow& row : listing.rows) {
        QJsonObject entry{{QStringLiteral("container"), row.container},
                          {QStringLiteral("publicKey"), row.publicKey},
                          {QStringLiteral("privateKey"), row.privateKey}};
        // Leaves before the index is used: converted to size_t, -1 would become a huge number.
        if (row.certificate < 0) {
            keyPairs.append(entry);
            continue;
        }
        const TokenCertificate& c = listing.certificates[size_t(row.certificate)];
        entry.insert(QStringLiteral("commonName"), c.commonName);
        entry.insert(QStringLiteral("serialNumber"),
                     TokenObjects::serialNumberText(c.certificate.get()));
        // The get0 functions return pointers into the certificate, which keeps ownership, so
        // nothing is freed here.
        entry.insert(QStringLiteral("validFrom"),
                     TokenObjects::validityText(X509_get0_notBefore(c.certificate.get())));
        entry.insert(QStringLiteral("validTo"),
                     TokenObjects::validityText(X509_get0_notAfter(c.certificate.get())));
        entry.insert(QStringLiteral("status"),
                     certificateStateText(listing.states[size_t(row.certificate)]));
        certificates.append(entry);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("certificates"), certificates},
                                     {QStringLiteral("keyPairsWithoutCertificate"), keyPairs}});
}

void printText(const Listing& listing, QTextStream& out) {
    for (const ContainerRow& row : listing.rows) {
        if (row.certificate < 0) {
            out << "Key pair without certificate\n";
        } else {
            const TokenCertificate& c = listing.certificates[size_t(row.certificate)];
            X509* certificate = c.certificate.get();
            out << "Certificate: " << c.commonName << '\n'
                << "  Serial number: " << TokenObjects::serialNumberText(certificate) << '\n'
                << "  Valid from:    "
                << TokenObjects::validityText(X509_get0_notBefore(certificate)) << '\n'
                << "  Valid to:      "
                << TokenObjects::validityText(X509_get0_notAfter(certificate)) << '\n'
                << "  Status:        "
                << certificateStateText(listing.states[size_t(row.certificate)]) << '\n';
        }
        out << "  Container:     " << row.container << '\n'
            << "  Keys:          " << keysText(row) << '\n';
    }
}

// Logs the user in with a PIN from the terminal or the descriptor.
ExitCode logIn(TokenContext& context, VerbEnvironment& environment) {
    QString error;
    PinInput input(environment.commandLine.pinFd);
    const std::optional<Secret> pin = input.read(QStringLiteral("User PIN"), &error);
    if (!pin) {
        environment.fail(error);
        return ExitCode::BadInput;
    }
    // Only a refusal goes on to the PIN status below; the other results already determine the exit
    // code.
    switch (logInUser(context, *pin, environment.dialogs, environment.texts)) {
        case UserLoginResult::LoggedIn:
            return ExitCode::Ok;
        case UserLoginResult::TokenUnreadable:
            return ExitCode::Failed;
        case UserLoginResult::PinLengthOutOfRange:
            return ExitCode::BadInput;
        case UserLoginResult::Refused:
            break;
    }
    PinStatus status;
    if (context.readPinStatus(status) != PinStatusResult::Read) {
        return ExitCode::Failed;
    }
    // With no tries left the PIN is locked; with 2 left, for example, it was merely wrong.
    return status.userLeft == 0 ? ExitCode::PinLocked : ExitCode::WrongPin;
}

}  // namespace

ExitCode runCertificates(VerbEnvironment& environment) {
    TokenContext context;
    if (const ExitCode opened = openToken(context, environment); opened != ExitCode::Ok) {
        return opened;
    }
    if (const ExitCode login = logIn(context, environment); login != ExitCode::Ok) {
        return login;
    }
    Listing listing;
    std::vector<QByteArray> publicKeys;
    std::vector<QByteArray> privateKeys;
    // All three listings come before the logout, because private keys are normally visible only to
    // a logged-in user. The steps after it need only the vectors filled here.
    TokenObjects::listCertificates(context, listing.certificates);
    TokenObjects::listPublicKeys(context, publicKeys);
    TokenObjects::listPrivateKeys(context, privateKeys);
    context.logout();

    // Taken once, so that all certificates are judged against the same moment.
    const QDateTime now = systemClock()();
    for (const TokenCertificate& each : listing.certificates) {
        listing.states.push_back(CertificateListing::initialState(each.certificate.get(), now));
    }
    // With noOcsp the states stay as initialState set them from the certificate and the time.
    if (!environment.commandLine.noOcsp) {
        checkCertificateStates(listing.certificates, listing.states, {});
    }
    // Built after the check because the tree takes the states as input too.
    listing.rows = rowsOf(CertificateListing::build(listing.certificates, publicKeys, privateKeys,
                                                    listing.states, environment.texts));
    if (environment.commandLine.json) {
        environment.out << toJson(listing).toJson(QJsonDocument::Indented);
    } else {
        printText(listing, environment.out);
    }
    return ExitCode::Ok;
}
