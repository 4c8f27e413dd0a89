#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <chrono>
#include <stop_token>

// Result of the revocation check.
enum class CertificateStatus : int { Good = 0, Revoked = 1, NoAnswer = -1 };

// Time limits of one responder exchange. The certificates page waits for them, so tests set them
// lower.
struct OcspLimits {
    // The name lookup and the connection.
    std::chrono::milliseconds connect = std::chrono::seconds(30);
    // Each wait on the socket during the exchange.
    std::chrono::milliseconds wait = std::chrono::seconds(30);
    // The whole query of one responder, name lookup included: a responder that sends a byte now
    // and then does not keep the check going.
    std::chrono::milliseconds query = std::chrono::seconds(60);
};

// An answer without nextUpdate is used for this long after its thisUpdate.
constexpr std::chrono::seconds kOcspMaxAnswerAge = std::chrono::hours(7 * 24);

// Asks the plain-HTTP OCSP responders named in the certificate, in their order, until one gives a
// usable answer. Each failure writes one line to standard error; nothing else is reported. A stop
// request ends the check within about a second, with NoAnswer and nothing more sent.
CertificateStatus checkCertificateStatus(X509* issuer, X509* certificate, std::stop_token stop = {},
                                         const OcspLimits& limits = {});

// The status that a responder's answer gives for `id`. Only a basic response counts, signed by
// the issuer itself or by a responder certificate that the issuer signed for OCSP signing, and
// only single responses for `id` whose thisUpdate / nextUpdate hold for now, give or take five
// minutes; one without nextUpdate only up to kOcspMaxAnswerAge after its thisUpdate. The last
// good or revoked one decides.
CertificateStatus readCertificateStatus(OCSP_RESPONSE* response, const OCSP_CERTID* id,
                                        X509* issuer);
