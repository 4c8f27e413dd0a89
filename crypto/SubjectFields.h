#pragma once

#include <QString>

#include <openssl/x509.h>

// The subject attributes that the request pages show, each as the text of the first attribute of
// its type (empty when the subject has none).
struct SubjectFieldTexts {
    QString commonName;          // 2.5.4.3
    QString organization;        // 2.5.4.10
    QString organizationalUnit;  // 2.5.4.11
    QString locality;            // 2.5.4.7
    QString stateOrProvince;     // 2.5.4.8
    QString email;               // 1.2.840.113549.1.9.1
    QString country;             // 2.5.4.6
    QString title;               // 2.5.4.12
    QString telephoneNumber;     // 2.5.4.20
};

namespace SubjectFieldResult {
constexpr int Read = 0;
constexpr int PlatformFailed = -1;
}  // namespace SubjectFieldResult

// Fills fields from the certificate's subject; when the subject is empty, from the first
// directory name of its subject alternative name, as the platform's name reader does. Read, or
// PlatformFailed for no certificate.
int readSubjectFields(const X509* certificate, SubjectFieldTexts& fields);
