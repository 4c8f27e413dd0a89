/*
 * Feeds made-up OCSP answers straight to readCertificateStatus, without a network. The fixture
 * prepares two certificate ids and the CA's private key, and respond turns a list of single
 * responses into a signed answer. The table tests then vary status, order and update times, and
 * the last two tests cover a broken signature and an answer without a body.
 */
#include "token/Ocsp.h"

#include "crypto/OpenSslHandles.h"
#include "tests/ocsp/OcspFixture.h"

#include <openssl/pem.h>

#include <ctime>
#include <optional>
#include <vector>

namespace {

constexpr long kMinute = 60;
constexpr long kDay = 24 * 60 * kMinute;

// One single response of a made-up answer: for the certificate asked about or another one.
struct Single {
    bool askedFor;
    int status;
    long thisUpdate;                 // seconds from now
    std::optional<long> nextUpdate;  // seconds from now
};

// The singles go into the answer in the order listed, which matters where several concern the same
// certificate.
struct ResponseCase {
    const char* name;
    std::vector<Single> singles;
    CertificateStatus expected;
};

using TimePtr = OpenSslPtr<ASN1_TIME, ASN1_TIME_free>;

// Given null, ASN1_TIME_adj allocates a new time, which the returned pointer frees. A negative
// offset lies in the past, so -60 * kMinute is an hour ago.
TimePtr fromNow(long seconds) {
    return TimePtr(ASN1_TIME_adj(nullptr, time(nullptr), 0, seconds));
}

class OcspResponse : public OcspFixture {
protected:
    // The base SetUp has to run first, since it loads the issuer that both ids are built from.
    void SetUp() override {
        OcspFixture::SetUp();
        // Both ids are made with the same issuer and digest, so only the serial number tells the
        // asked certificate from the other one.
        for (auto [id, file] : {std::pair{&askedId, "server.pem"}, {&otherId, "client.pem"}}) {
            CertificatePtr certificate = readCertificateFile(pkiFile(file));
            ASSERT_TRUE(certificate);
            id->reset(OCSP_cert_to_id(EVP_sha1(), certificate.get(), issuer()));
        }
        FILE* keyFile = std::fopen(pkiFile("intermediate-ca.key").toLocal8Bit().constData(), "r");
        ASSERT_NE(keyFile, nullptr);
        issuerKey.reset(PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr));
        std::fclose(keyFile);
        ASSERT_TRUE(issuerKey);
    }

    // A successful basic response signed by the issuing CA.
    OcspResponsePtr respond(const std::vector<Single>& singles, bool alterSignature = false) const {
        OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
        for (const Single& single : singles) {
            const TimePtr thisUpdate = fromNow(single.thisUpdate);
            const TimePtr nextUpdate = single.nextUpdate ? fromNow(*single.nextUpdate) : nullptr;
            // The first thisUpdate is the revocation time. OpenSSL uses it and the reason only for
            // a revoked status, so they do no harm in good or unknown entries. A null nextUpdate
            // leaves that field out.
            OCSP_basic_add1_status(basic, single.askedFor ? askedId.get() : otherId.get(),
                                   single.status, OCSP_REVOKED_STATUS_KEYCOMPROMISE,
                                   thisUpdate.get(), thisUpdate.get(), nextUpdate.get());
        }
        // Signing comes after all entries are added, because the signature covers them.
        OCSP_basic_sign(basic, issuer(), issuerKey.get(), EVP_sha256(), nullptr, 0);
        if (alterSignature) {
            // Flipping one bit after signing leaves the structure readable, so only the signature
            // check can reject the answer.
            const_cast<ASN1_OCTET_STRING*>(OCSP_resp_get0_signature(basic))->data[10] ^= 1;
        }
        OcspResponsePtr response(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic));
        // The response holds its own encoding of the basic response, so this one can be freed.
        OCSP_BASICRESP_free(basic);
        return response;
    }

    OcspCertIdPtr askedId;
    OcspCertIdPtr otherId;
    EvpPkeyPtr issuerKey;
};

// Position decides, not severity: good after revoked gives Good. Unknown entries and those for
// another certificate are passed over, so revoked then unknown stays Revoked.
TEST_F(OcspResponse, LastUsableStatusForTheAskedCertificateDecides) {
    const int good = V_OCSP_CERTSTATUS_GOOD;
    const int revoked = V_OCSP_CERTSTATUS_REVOKED;
    const int unknown = V_OCSP_CERTSTATUS_UNKNOWN;
    const ResponseCase cases[] = {
        {"good", {{true, good, 0, kMinute}}, CertificateStatus::Good},
        {"revoked", {{true, revoked, 0, {}}}, CertificateStatus::Revoked},
        {"unknown", {{true, unknown, 0, {}}}, CertificateStatus::NoAnswer},
        {"no single response", {}, CertificateStatus::NoAnswer},
        {"unknown then good",
         {{true, unknown, 0, {}}, {true, good, 0, {}}},
         CertificateStatus::Good},
        {"good then revoked",
         {{true, good, 0, {}}, {true, revoked, 0, {}}},
         CertificateStatus::Revoked},
        {"revoked then good",
         {{true, revoked, 0, {}}, {true, good, 0, {}}},
         CertificateStatus::Good},
        {"revoked then unknown",
         {{true, revoked, 0, {}}, {true, unknown, 0, {}}},
         CertificateStatus::Revoked},
        {"only another certificate", {{false, good, 0, {}}}, CertificateStatus::NoAnswer},
        {"another certificate revoked",
         {{true, good, 0, {}}, {false, revoked, 0, {}}},
         CertificateStatus::Good},
    };
    for (const ResponseCase& c : cases) {
        OcspResponsePtr response = respond(c.singles);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(readCertificateStatus(response.get(), askedId.get(), issuer()), c.expected)
            << c.name;
    }
}

// Two minutes off passes and ten does not, on either side, which leaves minutes to spare for a
// slow run. Unlike an unknown entry, a stale one for the asked certificate spoils the whole
// answer, even beside a fresh good one. The thirty-day row shows that the one-week age limit does
// not apply when a next update is given.
TEST_F(OcspResponse, UpdateTimesHoldForNowWithinFiveMinutesOfOurClock) {
    const int good = V_OCSP_CERTSTATUS_GOOD;
    const ResponseCase cases[] = {
        {"issued two minutes ahead", {{true, good, 2 * kMinute, {}}}, CertificateStatus::Good},
        {"issued ten minutes ahead", {{true, good, 10 * kMinute, {}}}, CertificateStatus::NoAnswer},
        {"next update two minutes ago",
         {{true, good, -60 * kMinute, -2 * kMinute}},
         CertificateStatus::Good},
        {"next update ten minutes ago",
         {{true, good, -60 * kMinute, -10 * kMinute}},
         CertificateStatus::NoAnswer},
        {"stale answer beside a fresh one",
         {{true, good, 0, {}}, {true, V_OCSP_CERTSTATUS_REVOKED, -60 * kMinute, -10 * kMinute}},
         CertificateStatus::NoAnswer},
        {"next update before this update",
         {{true, good, 0, -kMinute * 30}},
         CertificateStatus::NoAnswer},
        // Without a next update, an answer holds for a week after it was made.
        {"no next update, six days old", {{true, good, -6 * kDay, {}}}, CertificateStatus::Good},
        {"no next update, eight days old",
         {{true, good, -8 * kDay, {}}},
         CertificateStatus::NoAnswer},
        {"next update ahead, thirty days old",
         {{true, good, -30 * kDay, kDay}},
         CertificateStatus::Good},
    };
    for (const ResponseCase& c : cases) {
        OcspResponsePtr response = respond(c.singles);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(readCertificateStatus(response.get(), askedId.get(), issuer()), c.expected)
            << c.name;
    }
}

TEST_F(OcspResponse, AlteredSignatureIsNoAnswer) {
    // With an intact signature this entry would give Revoked, as the first table shows, so
    // NoAnswer can only come from the altered bit.
    OcspResponsePtr response = respond({{true, V_OCSP_CERTSTATUS_REVOKED, 0, {}}}, true);
    ASSERT_TRUE(response);
    EXPECT_EQ(readCertificateStatus(response.get(), askedId.get(), issuer()),
              CertificateStatus::NoAnswer);
}

TEST_F(OcspResponse, AnswerWithoutABasicResponseIsNoAnswer) {
    // A "try later" response carries only its status, so there is no basic response to verify or
    // search.
    OcspResponsePtr response(OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr));
    ASSERT_TRUE(response);
    EXPECT_EQ(readCertificateStatus(response.get(), askedId.get(), issuer()),
              CertificateStatus::NoAnswer);
}

}  // namespace
