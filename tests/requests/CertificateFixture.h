#pragma once

#include "crypto/X500Name.h"
#include "tests/crypto/TestPki.h"
#include "token/TokenObjects.h"

#include <QString>

#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <utility>

// Subjects of certificates on a token as the name formatter writes them, one per kind of holder,
// and certificates of them.
namespace CertificateFixture {

inline const QString kStaff = QStringLiteral(
    "CN=Trần Bình, OID.0.9.2342.19200300.100.1.1=HC:B1234567, "
    "O=\"Công ty A, B\", OU=Kế toán, "
    "OID.0.9.2342.19200300.100.1.1=MNS:0101, T=Kế toán trưởng, "
    "Phone=0901 234, E=binh@example.vn, L=Ba Đình, S=Hà Nội, C=VN");
inline const QString kEnterprise = QStringLiteral(
    "CN=Công ty C, O=Công ty C, OU=Kinh doanh, "
    "OID.0.9.2342.19200300.100.1.1=MST:0102, E=c@example.vn, "
    "Phone=024 1234, L=Cầu Giấy, S=Hà Nội, C=VN");
inline const QString kPersonal = QStringLiteral(
    "CN=Lê An, OID.0.9.2342.19200300.100.1.1=CMND:012345678, "
    "E=an@example.vn, Phone=0911, S=Hồ Chí Minh, C=VN");

// A certificate of the subject; serialHex, when given, replaces its serial number.
inline TokenCertificate certificate(const QString& subject, const char* serialHex = nullptr) {
    const X509NamePtr name = X500Name::fromText(subject);
    EXPECT_NE(name, nullptr) << subject.toStdString();
    X509Ptr x509 = TestPki::makeCertificate(TestPki::sharedRsaKey(), name.get());
    if (serialHex != nullptr) {
        BIGNUM* number = nullptr;
        BN_hex2bn(&number, serialHex);
        BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x509.get()));
        BN_free(number);
    }
    return {std::move(x509), X500Name::attributeText(name.get(), NID_commonName), "container-1"};
}

}  // namespace CertificateFixture
