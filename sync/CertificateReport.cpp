/*
 * Builds the service's entry for a certificate from its encoded bytes, serial number and rewritten
 * subject.
 */
#include "sync/CertificateReport.h"

#include "crypto/X500Name.h"
#include "token/TokenObjects.h"

#include <utility>

namespace CertificateReport {

QString normalisedSubject(const QString& platformText) {
    // Order matters, since each replacement works on the result of the one before. For example,
    // CN="Le, An", S=Hue first loses the quote before the comma, then the one after the equals
    // sign, and ends as CN=Le, An, ST=Hue.
    static const std::pair<QLatin1String, QLatin1String> kReplacements[] = {
        {QLatin1String("\"\""), QLatin1String("\"")},
        {QLatin1String("\","), QLatin1String(",")},
        {QLatin1String("=\""), QLatin1String("=")},
        {QLatin1String("S="), QLatin1String("ST=")},
        {QLatin1String("Phone="), QLatin1String("telephoneNumber=")},
        {QLatin1String("OID.0.9.2342.19200300.100.1.1"),
         QLatin1String("0.9.2342.19200300.100.1.1")},
    };
    QString text = platformText;
    for (const auto& [from, to] : kReplacements) {
        text.replace(from, to);
    }
    return text;
}

TokenWs::CertificateRequest describe(const X509* certificate) {
    TokenWs::CertificateRequest entry;
    unsigned char* der = nullptr;
    // With a null der, OpenSSL allocates the buffer itself and the caller must free it. A length
    // of zero or less leaves the certificate field empty.
    const int length = i2d_X509(const_cast<X509*>(certificate), &der);
    if (length > 0) {
        entry.certificate =
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(der), length).toBase64());
    }
    OPENSSL_free(der);
    entry.serialNumber = TokenObjects::serialNumberText(certificate).toLower();
    entry.subjectDn = normalisedSubject(X500Name::toText(X509_get_subject_name(certificate)));
    return entry;
}

}  // namespace CertificateReport
