// The token's certificates as the renewal and change-of-information forms show and send them.
#include "requests/CertificateChoice.h"
#include "tests/app/FakeTexts.h"
#include "tests/crypto/QtPrinting.h"
#include "tests/requests/CertificateFixture.h"

#include <gtest/gtest.h>

namespace {

// Takes string literals only, as QStringLiteral builds the string at compile time.
#define S(text) QStringLiteral(text)

using namespace CertificateFixture;

QStringList labels(const CertificateChoices::RenewalRows& rows) {
    QStringList result;
    for (const auto& row : rows) {
        result << row.label;
    }
    return result;
}

TEST(CertificateChoiceTest, RenewalRowsFollowTheCertificatesKind) {
    // Each case lists all ten rows; a kind with fewer fields leaves the last labels empty. row2 is
    // the value of the second row: the identity number for a person or staff member, the
    // organisation for an enterprise.
    const struct {
        QString subject;
        QStringList labels;
        QString row2;
    } cases[] = {
        {kPersonal,
         {S("T326"), S("T330"), S("T195"), S("T221"), S("T247"), S("T248"), {}, {}, {}, {}},
         S("012345678")},
        {kEnterprise,
         {S("T327"),
          S("T328"),
          S("T329"),
          S("T332"),
          S("T195"),
          S("T221"),
          S("T247"),
          S("T248"),
          {},
          {}},
         S("Công ty C")},
        {kStaff,
         {S("T326"), S("T331"), S("T195"), S("T221"), S("T247"), S("T248"), S("T246"), S("T329"),
          S("T328"), S("T333")},
         S("B1234567")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject.toStdString());
        // The subject alone decides the kind. For kStaff the identifier "HC:B1234567" selects
        // label T331, and its value is shown without the "HC:" prefix.
        const CertificateChoice choice = CertificateChoices::describe(certificate(c.subject));
        const CertificateChoices::RenewalRows rows =
            CertificateChoices::renewalRows(choice, fakeText);
        EXPECT_EQ(labels(rows), c.labels);
        EXPECT_EQ(rows[1].value, c.row2);
        // The time is written with a fixed offset, so the result must not depend on the time zone
        // of the machine running the test.
        EXPECT_TRUE(choice.validFrom.endsWith(S("+07:00"))) << choice.validFrom.toStdString();
        // The row of T247 moves with the kind: index 4 for personal and staff, 6 for enterprise,
        // so it is looked up by its label.
        EXPECT_EQ(rows[c.labels.indexOf(S("T247"))].value, choice.validFrom);
    }
    const CertificateChoice staff = CertificateChoices::describe(certificate(kStaff));
    const CertificateChoices::RenewalRows rows = CertificateChoices::renewalRows(staff, fakeText);
    // The subject holds "0901 234".
    EXPECT_EQ(rows[3].value, S("0901234"));  // without spaces
    // The quotes around the organisation belong to the subject's notation and must not reach the
    // form, while the comma inside them stays.
    EXPECT_EQ(rows[8].value, S("Công ty A, B"));
    EXPECT_EQ(rows[9].value, S("0101"));
}

TEST(CertificateChoiceTest, SerialTextIsLowerCaseHexKeepingALeadingZeroByte) {
    // A serial with its top bit set is encoded with a zero byte in front.
    const CertificateChoice choice = CertificateChoices::describe(certificate(kPersonal, "80AB01"));
    EXPECT_EQ(choice.serialText, S("0080ab01"));
}

TEST(CertificateChoiceTest, DefaultIsThePendingRequestsCertificateElseTheFirst) {
    const QList<CertificateChoice> choices = {
        CertificateChoices::describe(certificate(kPersonal, "0A")),
        CertificateChoices::describe(certificate(kStaff, "7BCD"))};
    // The described serial is the lower-case "7bcd", so the upper-case spelling on the next line
    // matches only if case is ignored.
    EXPECT_EQ(CertificateChoices::defaultPosition(choices, S("7bcd")), 1);
    EXPECT_EQ(CertificateChoices::defaultPosition(choices, S("7BCD")), 1);
    EXPECT_EQ(CertificateChoices::defaultPosition(choices, S("99")), 0);
    // With no pending serial the first certificate is chosen, just as for an unknown one.
    EXPECT_EQ(CertificateChoices::defaultPosition(choices, QString()), 0);
    // An empty list has no first entry, hence -1, even though a serial is given.
    EXPECT_EQ(CertificateChoices::defaultPosition({}, S("0a")), -1);
}

// The renewal sends the certificate's own subject: as the formatter writes it for the PKCS#10
// request, and in the service's form, which keeps "OID." only for a pending request.
TEST(CertificateChoiceTest, RenewalSendsTheCertificatesSubjectSerialAndContainer) {
    const CertificateChoice choice = CertificateChoices::describe(certificate(kStaff, "7BCD"));
    // The fixture parsed kStaff into a name, so this is a full round trip through the formatter.
    EXPECT_EQ(choice.subjectText, kStaff);
    // The flag may change only the prefix of the identifier's OID; all the other fields are the
    // same in both rounds.
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending);
        const RequestInput input = CertificateChoices::renewalInput(choice, pending);
        EXPECT_EQ(input.subject.kind, ProfileKind::Staff);
        EXPECT_EQ(input.oldSerialNumber, S("7bcd"));
        EXPECT_EQ(input.certificateSubject, kStaff);
        EXPECT_EQ(input.certificateContainer, QByteArray("container-1"));
        const QString oid =
            pending ? S("OID.0.9.2342.19200300.100.1.1") : S("0.9.2342.19200300.100.1.1");
        // Compared with kStaff, the comma in the organisation is escaped by a backslash instead of
        // quotes, Phone becomes telephoneNumber and S becomes ST. One arg() call fills both places
        // marked %1.
        EXPECT_EQ(input.certificateSubjectDn,
                  S("CN=Trần Bình, %1=HC:B1234567, O=Công ty A\\, B, OU=Kế toán, "
                    "%1=MNS:0101, T=Kế toán trưởng, telephoneNumber=0901 234, "
                    "E=binh@example.vn, L=Ba Đình, ST=Hà Nội, C=VN")
                      .arg(oid));
    }
}

}  // namespace
