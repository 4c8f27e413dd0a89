#pragma once

#include "crypto/OpenSslHandles.h"

#include <QByteArray>

// Throw-away keys and certificates made in memory for the tests.
namespace TestPki {

EvpPkeyPtr makeRsaKey(int bits);
EvpPkeyPtr makeEcKey();
// Self-signed, one day valid. subject may be null for an empty subject; directoryName, when
// given, goes into a subject alternative name extension.
X509Ptr makeCertificate(EVP_PKEY* key, const X509_NAME* subject,
                        const X509_NAME* directoryName = nullptr);
QByteArray derOf(const X509* certificate);
QByteArray pemOf(const X509* certificate);
QByteArray derOf(const X509_NAME* name);
QByteArray makePkcs12(EVP_PKEY* key, X509* certificate, const char* password);

// The 2048-bit key that the sealing tests share, made once per test program.
EVP_PKEY* sharedRsaKey();

}  // namespace TestPki
