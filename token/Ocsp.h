#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <chrono>

// Results of the revocation check.
namespace CertificateStatus {
constexpr int Good = 0;
constexpr int Revoked = 1;
constexpr int NoAnswer = -1;
}  // namespace CertificateStatus

// Time limits of one responder exchange. The certificates page waits for them on the window
// thread, so tests set them lower.
struct OcspLimits {
    std::chrono::milliseconds connect = std::chrono::seconds(30);
    std::chrono::milliseconds wait = std::chrono::seconds(30);  // each wait on the socket
};

// Asks the plain-HTTP OCSP responders named in the certificate, in their order, until one gives a
// usable answer: CertificateStatus::Good, Revoked or NoAnswer. Each failure writes one line to
// standard error; nothing else is reported.
int checkCertificateStatus(X509* issuer, X509* certificate, const OcspLimits& limits = {});

// The status that a responder's answer gives for `id`. Only a basic response counts, signed by
// the issuer itself or by a responder certificate that the issuer signed for OCSP signing, and
// only single responses for `id` whose thisUpdate / nextUpdate hold for now, give or take five
// minutes. The last good or revoked one decides.
int readCertificateStatus(OCSP_RESPONSE* response, const OCSP_CERTID* id, X509* issuer);
