#pragma once

#include "crypto/OpenSslHandles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// What the certificate viewer shows of a certificate, as text.
struct CertificateDetails {
    QString subject;  // the name as the rest of the program writes it
    QString issuer;
    QString validFrom;  // "dd-MM-yyyy HH:mm:ss+07:00"
    QString validTo;
    QString serialNumber;  // upper-case hexadecimal
    QString sha1;          // fingerprints of the DER: upper-case hexadecimal pairs joined by ':'
    QString sha256;
    QString keyUsage;  // the key usage extension's purposes, empty without one
    // Every extension: its name (or dotted number), "critical" marked, and its value as text.
    std::vector<std::pair<QString, QString>> extensions;
    // Subjects from the certificate up to the last authority known.
    QStringList chain;
    QByteArray pem;
};

// chain: the certificate and its issuers as far as known (CaStore::chain); may be empty.
CertificateDetails certificateDetails(const X509* certificate, const std::vector<X509Ptr>& chain);

// The PEM text of a certificate.
QByteArray certificatePem(const X509* certificate);
