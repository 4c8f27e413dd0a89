/*
 * Works out what the certificates tree shows, as plain data without widgets. A certificate's state
 * starts from its validity period in initialState, displayText turns a state into a caption, and
 * build joins certificates and keys into rows by comparing container names. Nothing is kept
 * between calls, so after a state changes the caller asks again with the new one.
 */
#include "pages/CertificateListing.h"

#include <algorithm>

// UTC and local clocks give the same result, since withinValidity uses only the seconds since the
// epoch.
Clock systemClock() {
    return [] { return QDateTime::currentDateTimeUtc(); };
}

namespace CertificateListing {

namespace {

// The default of -1 marks rows that stand for no certificate, such as containers and keys.
CertificateItem item(CertificateItemKind kind, const QString& text, int certificate = -1) {
    return CertificateItem{kind, text, certificate, {}};
}

// The container row with the key rows under it: one private-key row for each private key in
// the container, then one public-key row for each public key.
CertificateItem containerWithKeys(const QByteArray& container,
                                  const std::vector<QByteArray>& publicKeys,
                                  const std::vector<QByteArray>& privateKeys,
                                  const TextSource& texts) {
    CertificateItem row = item(CertificateItemKind::Container, QString::fromUtf8(container));
    for (const QByteArray& key : privateKeys) {
        if (key == container) {
            row.children.push_back(
                item(CertificateItemKind::PrivateKey, texts(TextId::PrivateKeyNode)));
        }
    }
    for (const QByteArray& key : publicKeys) {
        if (key == container) {
            row.children.push_back(
                item(CertificateItemKind::PublicKey, texts(TextId::PublicKeyNode)));
        }
    }
    return row;
}

// name extracts the container name from an entry, so the same search serves certificates and plain
// key names.
template <typename List, typename Name>
bool anyIn(const List& list, const QByteArray& container, Name name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& entry) { return name(entry) == container; });
}

}  // namespace

bool withinValidity(const X509* certificate, const QDateTime& now) {
    if (certificate == nullptr) {
        return false;
    }
    // The comparison works in whole seconds. A time equal to `at` also gives -1, so a certificate
    // is valid in the very second it starts and no longer in the second it ends. The 0 of an
    // unreadable time matches neither test and counts as outside.
    time_t at = time_t(now.toSecsSinceEpoch());
    // X509_cmp_time: -1 when the time in the certificate is before `at`, 1 after, 0 on error.
    return X509_cmp_time(X509_get0_notBefore(certificate), &at) == -1 &&
           X509_cmp_time(X509_get0_notAfter(certificate), &at) == 1;
}

// Anything outside the period starts as Expired: a certificate that is not valid yet, a null one
// and one with unreadable dates as well.
CertificateState initialState(const X509* certificate, const QDateTime& now) {
    return withinValidity(certificate, now) ? CertificateState::Checking
                                            : CertificateState::Expired;
}

QString displayText(const QString& commonName, CertificateState state, const TextSource& texts) {
    TextId status = TextId::StatusUnknown;
    // Unknown keeps the status set above. Checking and NoIssuer return early, so they look the
    // same in the list.
    switch (state) {
        case CertificateState::Checking:
        case CertificateState::NoIssuer:
            return commonName;
        case CertificateState::Expired:
            status = TextId::StatusExpired;
            break;
        case CertificateState::Good:
            status = TextId::StatusGood;
            break;
        case CertificateState::Revoked:
            status = TextId::StatusRevoked;
            break;
        case CertificateState::Unknown:
            break;
    }
    return commonName + QStringLiteral(" (") + texts(status) + QLatin1Char(')');
}

// Take a certificate in container A, public keys A, B and private keys B, A, C. Position 0 gives
// the certificate's root with both A keys; public A and private B are skipped, as a certificate
// and a public key hold those containers. Position 1 gives an unnamed root for B with its private
// and public key, and skips private A. Position 2 gives a root for private C alone: three roots in
// all.
std::vector<CertificateItem> build(const std::vector<TokenCertificate>& certificates,
                                   const std::vector<QByteArray>& publicKeys,
                                   const std::vector<QByteArray>& privateKeys,
                                   const std::vector<CertificateState>& states,
                                   const TextSource& texts) {
    const auto certificateContainer = [](const TokenCertificate& c) { return c.containerName; };
    const auto keyContainer = [](const QByteArray& name) { return name; };
    std::vector<CertificateItem> roots;
    // The lists may differ in length, so the loop runs to the fixed limit and each block checks
    // its own list's size. Entries at or beyond kMaxTokenObjects get no root of their own.
    for (int p = 0; p < kMaxTokenObjects; ++p) {
        if (p < int(certificates.size())) {
            const TokenCertificate& certificate = certificates[p];
            // A certificate without an entry in states is shown as still being checked, by its
            // name alone.
            const CertificateState state =
                p < int(states.size()) ? states[p] : CertificateState::Checking;
            // Both the root and the certificate row below carry p, so either leads back to the
            // entry in certificates.
            CertificateItem root = item(CertificateItemKind::CertificateRoot,
                                        displayText(certificate.commonName, state, texts), p);
            CertificateItem container =
                containerWithKeys(certificate.containerName, publicKeys, privateKeys, texts);
            // Inserted at the front because containerWithKeys has already added the key rows, and
            // the certificate comes before them.
            container.children.insert(
                container.children.begin(),
                item(CertificateItemKind::Certificate, texts(TextId::CertificateNode), p));
            root.children.push_back(std::move(container));
            roots.push_back(std::move(root));
        }
        if (p < int(publicKeys.size()) &&
            !anyIn(certificates, publicKeys[p], certificateContainer)) {
            CertificateItem root = item(CertificateItemKind::KeyPairRoot, QString());
            // Only the keys of this position: the private key once when there is one, then
            // this public key.
            CertificateItem container =
                item(CertificateItemKind::Container, QString::fromUtf8(publicKeys[p]));
            // However many private keys share this name, one row stands for them. Two equal public
            // keys, on the other hand, give two roots, one for each position.
            if (anyIn(privateKeys, publicKeys[p], keyContainer)) {
                container.children.push_back(
                    item(CertificateItemKind::PrivateKey, texts(TextId::PrivateKeyNode)));
            }
            container.children.push_back(
                item(CertificateItemKind::PublicKey, texts(TextId::PublicKeyNode)));
            root.children.push_back(std::move(container));
            roots.push_back(std::move(root));
        }
        // Both searches cover the whole lists, not just this position, so a match anywhere keeps
        // the key from getting a root of its own.
        if (p < int(privateKeys.size()) &&
            !anyIn(certificates, privateKeys[p], certificateContainer) &&
            !anyIn(publicKeys, privateKeys[p], keyContainer)) {
            CertificateItem root = item(CertificateItemKind::KeyPairRoot, QString());
            CertificateItem container =
                item(CertificateItemKind::Container, QString::fromUtf8(privateKeys[p]));
            container.children.push_back(
                item(CertificateItemKind::PrivateKey, texts(TextId::PrivateKeyNode)));
            root.children.push_back(std::move(container));
            roots.push_back(std::move(root));
        }
    }
    return roots;
}

}  // namespace CertificateListing
