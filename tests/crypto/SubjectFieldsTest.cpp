#include "crypto/SubjectFields.h"

#include "crypto/X500Name.h"
#include "tests/crypto/QtPrinting.h"
#include "tests/crypto/TestPki.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadSubjectFields, ReadsTheNineAttributes) {
    const X509NamePtr subject = X500Name::fromText(QString::fromUtf8(
        "CN=\"Trần Thị Bình\", 0.9.2342.19200300.100.1.1=\"CMND:0123\", O=\"Công ty A, B\", "
        "OU=\"Kế toán\", 0.9.2342.19200300.100.1.1=\"MST:0101\", T=\"Kế toán trưởng\", "
        "Phone=\"0912345678\", E=\"binh@example.vn\", L=\"Hoàn Kiếm\", ST=\"Hà Nội\", C=VN"));
    ASSERT_TRUE(subject);
    const X509Ptr certificate =
        TestPki::makeCertificate(TestPki::makeRsaKey(1024).get(), subject.get());
    SubjectFieldTexts fields;
    ASSERT_EQ(readSubjectFields(certificate.get(), fields), SubjectFieldResult::Read);
    EXPECT_EQ(fields.commonName, QString::fromUtf8("Trần Thị Bình"));
    EXPECT_EQ(fields.organization, QString::fromUtf8("Công ty A, B"));
    EXPECT_EQ(fields.organizationalUnit, QString::fromUtf8("Kế toán"));
    EXPECT_EQ(fields.locality, QString::fromUtf8("Hoàn Kiếm"));
    EXPECT_EQ(fields.stateOrProvince, QString::fromUtf8("Hà Nội"));
    EXPECT_EQ(fields.email, QStringLiteral("binh@example.vn"));
    EXPECT_EQ(fields.country, QStringLiteral("VN"));
    EXPECT_EQ(fields.title, QString::fromUtf8("Kế toán trưởng"));
    EXPECT_EQ(fields.telephoneNumber, QStringLiteral("0912345678"));
}

TEST(ReadSubjectFields, AbsentAttributesAreEmptyAndAnEmptySubjectFallsBackToTheAltName) {
    const X509NamePtr subject = X500Name::fromText(QStringLiteral("CN=only, C=VN"));
    const X509NamePtr directoryName = X500Name::fromText(QStringLiteral("CN=alt, O=Org"));
    const EvpPkeyPtr key = TestPki::makeRsaKey(1024);

    SubjectFieldTexts fields;
    fields.title = QStringLiteral("stale");
    const X509Ptr plain = TestPki::makeCertificate(key.get(), subject.get());
    ASSERT_EQ(readSubjectFields(plain.get(), fields), SubjectFieldResult::Read);
    EXPECT_EQ(fields.commonName, QStringLiteral("only"));
    EXPECT_EQ(fields.organization, QString());
    EXPECT_EQ(fields.title, QString());

    const X509Ptr altOnly = TestPki::makeCertificate(key.get(), nullptr, directoryName.get());
    ASSERT_EQ(readSubjectFields(altOnly.get(), fields), SubjectFieldResult::Read);
    EXPECT_EQ(fields.commonName, QStringLiteral("alt"));
    EXPECT_EQ(fields.organization, QStringLiteral("Org"));

    EXPECT_EQ(readSubjectFields(nullptr, fields), SubjectFieldResult::PlatformFailed);
}

}  // namespace
