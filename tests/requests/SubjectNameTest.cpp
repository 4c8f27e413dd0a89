/*
 * Pins down how subject fields turn into subject text and how such text is read back. One table of
 * field sets with their two expected texts drives three tests: the texts are built from the
 * fields, the quoted text is encoded to an X509_NAME and formatted again, and both texts are
 * parsed back to the fields. Separate tests feed the parser hand-written subjects to cover
 * identifier prefixes, escapes, stale values and missing attributes. The last two start from text
 * in the style of the name formatter and convert it for sending, one with comma escaping and one
 * without.
 */
#include "requests/SubjectName.h"

#include "crypto/X500Name.h"
#include "tests/crypto/QtPrinting.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Adjacent literals inside one S(...) are joined before the QString is made, so a long expected
// text can be split over several lines.
#define S(text) QStringLiteral(text)

// One row of the shared table. A row must hold in both directions, because the parse test compares
// the parsed texts with these same fields.
struct FormCase {
    const char* name;
    SubjectFields fields;
    // Values stand in double quotes, except the country, so a comma inside a value needs no
    // escape. The phone key is "Phone".
    QString encoderForm;
    // Values are unquoted, so a comma inside one is written as backslash and comma, which is "\\,"
    // in the C++ literal. The phone key is "telephoneNumber".
    QString serviceForm;
};

// The table is built once, on the first call, and shared by reference. Keep the smallest personal
// subject as the first row: the encoder test takes front() and compares it with a fixed text.
const std::vector<FormCase>& formCases() {
    static const std::vector<FormCase> cases = {
        {"personal, required fields only, spaces in the number",
         [] {
             // Fields left unset here show the defaults: the identifier gets the prefix CMND and
             // the country comes out as VN. Empty optional fields produce no attribute at all, not
             // an empty one.
             SubjectFields f;
             f.kind = ProfileKind::Personal;
             f.commonName = S("Nguyễn Văn An");
             f.personalIdNumber = S("0123 456 789");
             f.province = S("Hà Nội");
             return f;
         }(),
         S("CN=\"Nguyễn Văn An\", 0.9.2342.19200300.100.1.1=\"CMND:0123456789\", "
           "ST=\"Hà Nội\", C=VN"),
         S("CN=Nguyễn Văn An, 0.9.2342.19200300.100.1.1=CMND:0123456789, ST=Hà Nội, C=VN")},
        {"personal, passport, every optional field, leading space in the name",
         [] {
             // The leading space survives in both texts, giving "CN= An" in the unquoted one. Only
             // numbers lose their spaces, as the phone below does: "0912 345 678" becomes
             // "0912345678".
             SubjectFields f;
             f.kind = ProfileKind::Personal;
             f.commonName = S(" An");
             f.personalIdType = PersonalIdType::Hc;
             f.personalIdNumber = S("B1234567");
             f.phone = S("0912 345 678");
             f.email = S("an@example.vn");
             f.locality = S("Hoàn Kiếm");
             f.province = S("Hà Nội");
             return f;
         }(),
         S("CN=\" An\", 0.9.2342.19200300.100.1.1=\"HC:B1234567\", Phone=\"0912345678\", "
           "E=\"an@example.vn\", L=\"Hoàn Kiếm\", ST=\"Hà Nội\", C=VN"),
         S("CN= An, 0.9.2342.19200300.100.1.1=HC:B1234567, telephoneNumber=0912345678, "
           "E=an@example.vn, L=Hoàn Kiếm, ST=Hà Nội, C=VN")},
        {"personal ignores organisation fields it does not use",
         [] {
             SubjectFields f;
             f.kind = ProfileKind::Personal;
             f.commonName = S("An");
             f.personalIdNumber = S("1");
             // The unused fields are filled, two of them with commas, so that one leaking into a
             // personal subject would change the expected text.
             f.organization = S("A, B");
             f.organizationalUnit = S("C");
             f.organizationIdNumber = S("2");
             f.title = S("T, U");
             f.province = S("HN");
             return f;
         }(),
         S("CN=\"An\", 0.9.2342.19200300.100.1.1=\"CMND:1\", ST=\"HN\", C=VN"),
         S("CN=An, 0.9.2342.19200300.100.1.1=CMND:1, ST=HN, C=VN")},
        {"enterprise, budget-unit code, commas in organisation and locality",
         [] {
             SubjectFields f;
             f.kind = ProfileKind::Enterprise;
             f.commonName = S("Công ty A");
             f.organization = S("Công ty A, chi nhánh 1");
             // An enterprise has a single identifier, the organisation's, placed right after CN.
             // The type selects the prefix and the number loses its space: "01 02" gives
             // "MNS:0102".
             f.organizationIdType = OrganizationIdType::Mns;
             f.organizationIdNumber = S("01 02");
             f.locality = S("Quận 1, TP HCM");
             f.province = S("Hồ Chí Minh");
             return f;
         }(),
         S("CN=\"Công ty A\", 0.9.2342.19200300.100.1.1=\"MNS:0102\", "
           "O=\"Công ty A, chi nhánh 1\", L=\"Quận 1, TP HCM\", ST=\"Hồ Chí Minh\", C=VN"),
         S("CN=Công ty A, 0.9.2342.19200300.100.1.1=MNS:0102, O=Công ty A\\, chi nhánh 1, "
           "L=Quận 1\\, TP HCM, ST=Hồ Chí Minh, C=VN")},
        {"staff, every field",
         [] {
             // Staff carry two identifiers under the same key: the person's after CN and the
             // organisation's after O and OU. Only the prefix, here CMND or MST, tells them apart
             // when the text is read back.
             SubjectFields f;
             f.kind = ProfileKind::Staff;
             f.commonName = S("Trần Thị Bình");
             f.personalIdNumber = S("0123");
             f.organization = S("Công ty B");
             f.organizationalUnit = S("Kế toán");
             f.organizationIdNumber = S("0101 234 567");
             f.title = S("Kế toán trưởng");
             f.phone = S("0912345678");
             f.email = S("binh@example.vn");
             f.locality = S("Cầu Giấy");
             f.province = S("Hà Nội");
             return f;
         }(),
         S("CN=\"Trần Thị Bình\", 0.9.2342.19200300.100.1.1=\"CMND:0123\", O=\"Công ty B\", "
           "OU=\"Kế toán\", 0.9.2342.19200300.100.1.1=\"MST:0101234567\", "
           "T=\"Kế toán trưởng\", Phone=\"0912345678\", E=\"binh@example.vn\", "
           "L=\"Cầu Giấy\", ST=\"Hà Nội\", C=VN"),
         S("CN=Trần Thị Bình, 0.9.2342.19200300.100.1.1=CMND:0123, O=Công ty B, OU=Kế toán, "
           "0.9.2342.19200300.100.1.1=MST:0101234567, T=Kế toán trưởng, "
           "telephoneNumber=0912345678, E=binh@example.vn, L=Cầu Giấy, ST=Hà Nội, C=VN")},
        {"staff without unit or title: the organisation identifier follows O",
         [] {
             SubjectFields f;
             f.kind = ProfileKind::Staff;
             f.commonName = S("Bình");
             f.personalIdType = PersonalIdType::Hc;
             f.personalIdNumber = S("C765");
             f.organization = S("B, C");
             f.organizationIdNumber = S("99");
             f.province = S("Huế");
             return f;
         }(),
         S("CN=\"Bình\", 0.9.2342.19200300.100.1.1=\"HC:C765\", O=\"B, C\", "
           "0.9.2342.19200300.100.1.1=\"MST:99\", ST=\"Huế\", C=VN"),
         S("CN=Bình, 0.9.2342.19200300.100.1.1=HC:C765, O=B\\, C, "
           "0.9.2342.19200300.100.1.1=MST:99, ST=Huế, C=VN")},
        {"a value that is the tail of another is not escaped twice",
         [] {
             SubjectFields f;
             f.kind = ProfileKind::Personal;
             f.commonName = S("An");
             f.personalIdNumber = S("1");
             // The locality is also the end of the province. Escaping by replacing values across
             // the finished text could do the province first and then match ", Hà Nội" inside it
             // again, leaving two backslashes. Each comma must get exactly one.
             f.locality = S(", Hà Nội");
             f.province = S("Ba Đình, Hà Nội");
             return f;
         }(),
         S("CN=\"An\", 0.9.2342.19200300.100.1.1=\"CMND:1\", L=\", Hà Nội\", "
           "ST=\"Ba Đình, Hà Nội\", C=VN"),
         S("CN=An, 0.9.2342.19200300.100.1.1=CMND:1, L=\\, Hà Nội, ST=Ba Đình\\, Hà Nội, C=VN")},
        {"a unit named after its organisation has each comma escaped once",
         [] {
             SubjectFields f;
             f.kind = ProfileKind::Enterprise;
             f.commonName = S("Cong ty A");
             f.organizationIdNumber = S("0101");
             // Here the shared text is at the start: the organisation "Cong ty A, B" opens the
             // unit's name. The unit has two commas, so its escaped value must hold two
             // backslashes, not three.
             f.organization = S("Cong ty A, B");
             f.organizationalUnit = S("Cong ty A, B, Chi nhanh 1");
             f.province = S("Ha Noi");
             return f;
         }(),
         S("CN=\"Cong ty A\", 0.9.2342.19200300.100.1.1=\"MST:0101\", O=\"Cong ty A, B\", "
           "OU=\"Cong ty A, B, Chi nhanh 1\", ST=\"Ha Noi\", C=VN"),
         S("CN=Cong ty A, 0.9.2342.19200300.100.1.1=MST:0101, O=Cong ty A\\, B, "
           "OU=Cong ty A\\, B\\, Chi nhanh 1, ST=Ha Noi, C=VN")},
    };
    return cases;
}

TEST(SubjectNameForms, BuildBothFormsAsWritten) {
    for (const FormCase& c : formCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubjectName::encoderForm(c.fields), c.encoderForm);
        EXPECT_EQ(SubjectName::serviceForm(c.fields), c.serviceForm);
    }
}

TEST(SubjectNameForms, EncoderFormEncodesOneAttributePerRdnInReverseOrder) {
    for (const FormCase& c : formCases()) {
        SCOPED_TRACE(c.name);
        QString error;
        const X509NamePtr name = X500Name::fromText(c.encoderForm, &error);
        // ASSERT leaves the test at the first text that cannot be read, so the checks below work
        // on a parsed name, and the parser's message is printed.
        ASSERT_TRUE(name) << error.toStdString();
        // The encoder form holds one "=" per attribute; the formatter gives CN first again.
        EXPECT_EQ(X509_NAME_entry_count(name.get()), c.encoderForm.count(u'='));
        EXPECT_TRUE(X500Name::toText(name.get()).startsWith(u"CN="));
    }
    // The smallest personal subject is exactly CN, the identifier, ST and C.
    const X509NamePtr minimal = X500Name::fromText(formCases().front().encoderForm);
    // The formatter's spelling differs from the input: quotes that are not needed are gone, the
    // dotted key gains "OID." and ST becomes S. The certificate subject tests below start from
    // this spelling.
    EXPECT_EQ(X500Name::toText(minimal.get()),
              S("CN=Nguyễn Văn An, OID.0.9.2342.19200300.100.1.1=CMND:0123456789, S=Hà Nội, "
                "C=VN"));
}

// What the parser gives back: the fields the kind uses, normalised as the forms send them.
SubjectFields normalised(SubjectFields fields) {
    // The argument is a copy, so the table row stays as it is. The pointers let one loop edit
    // three members in place, removing inner spaces too: "0101 234 567" becomes "0101234567".
    for (QString* number :
         {&fields.personalIdNumber, &fields.organizationIdNumber, &fields.phone}) {
        number->remove(u' ');
    }
    if (fields.kind == ProfileKind::Personal) {
        fields.organization.clear();
        fields.organizationalUnit.clear();
        fields.organizationIdNumber.clear();
    }
    // The title is written for staff only, so a parsed personal or enterprise subject has none.
    if (fields.kind != ProfileKind::Staff) {
        fields.title.clear();
    }
    if (fields.kind == ProfileKind::Enterprise) {
        fields.personalIdNumber.clear();
    }
    return fields;
}

// Uses EXPECT throughout, so one run reports each field that differs. Name and locality are
// compared trimmed because the parser drops outer spaces from unquoted values: " An" is sent as
// "CN= An" and read back as "An".
void expectSameFields(const SubjectFields& actual, const SubjectFields& expected) {
    EXPECT_EQ(actual.kind, expected.kind);
    EXPECT_EQ(actual.commonName.trimmed(), expected.commonName.trimmed());
    EXPECT_EQ(actual.personalIdType, expected.personalIdType);
    EXPECT_EQ(actual.personalIdNumber, expected.personalIdNumber);
    EXPECT_EQ(actual.organization, expected.organization);
    EXPECT_EQ(actual.organizationalUnit, expected.organizationalUnit);
    EXPECT_EQ(actual.organizationIdType, expected.organizationIdType);
    EXPECT_EQ(actual.organizationIdNumber, expected.organizationIdNumber);
    EXPECT_EQ(actual.title, expected.title);
    EXPECT_EQ(actual.phone, expected.phone);
    EXPECT_EQ(actual.email, expected.email);
    EXPECT_EQ(actual.locality.trimmed(), expected.locality.trimmed());
    EXPECT_EQ(actual.province, expected.province);
    EXPECT_EQ(actual.country, expected.country);
}

TEST(SubjectNameParse, ServiceAndQuotedFormsParseBackToTheFields) {
    for (const FormCase& c : formCases()) {
        SCOPED_TRACE(c.name);
        const SubjectFields expected = normalised(c.fields);
        // Quoted input is accepted too, as long as it uses the service's key for the phone.
        QString quoted = c.encoderForm;
        // The phone key is the one key that differs between the two texts, so after this
        // replacement the same parser can read both.
        quoted.replace(S("Phone="), S("telephoneNumber="));
        for (const QString& form : {c.serviceForm, quoted}) {
            SubjectFields parsed;
            parsed.personalIdType = expected.personalIdType;  // kept when absent
            parsed.organizationIdType = expected.organizationIdType;
            SubjectName::parseServiceForm(form, parsed);
            expectSameFields(parsed, expected);
        }
    }
}

TEST(SubjectNameParse, IdentifierPrefixesAndKind) {
    // The text never states the kind; it follows from the identifiers found. A personal one alone
    // means Personal, both mean Staff, and an organisation one alone or none means Enterprise. The
    // rows also show that UID works as a key and that CCCD is read as the Cmnd type.
    const struct {
        QString subject;
        ProfileKind kind;
        PersonalIdType personalType;
        QString personalNumber;
        OrganizationIdType organizationType;
        QString organizationNumber;
    } cases[] = {
        {S("CN=A, 0.9.2342.19200300.100.1.1=HC:B 12, ST=HN, C=VN"), ProfileKind::Personal,
         PersonalIdType::Hc, S("B12"), OrganizationIdType::Mns, QString()},
        {S("CN=A, 0.9.2342.19200300.100.1.1=CCCD:001 234, ST=HN, C=VN"), ProfileKind::Personal,
         PersonalIdType::Cmnd, S("001234"), OrganizationIdType::Mns, QString()},
        {S("CN=A, UID=CMND:9, O=B, UID=MNS:7, ST=HN, C=VN"), ProfileKind::Staff,
         PersonalIdType::Cmnd, S("9"), OrganizationIdType::Mns, S("7")},
        {S("CN=A, O=B, 0.9.2342.19200300.100.1.1=MST:5"), ProfileKind::Enterprise,
         PersonalIdType::Hc, QString(), OrganizationIdType::Mst, S("5")},
        // Neither identifier (another prefix is not used): enterprise, types untouched.
        {S("CN=A, 0.9.2342.19200300.100.1.1=Corporation:77, ST=HN, C=VN"), ProfileKind::Enterprise,
         PersonalIdType::Hc, QString(), OrganizationIdType::Mns, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject.toStdString());
        SubjectFields fields;
        // The starting types are chosen so that both outcomes show: CMND or MST in the text must
        // change them, while a missing identifier must leave Hc or Mns in place.
        fields.personalIdType = PersonalIdType::Hc;
        // Unlike the types, a number must be emptied when its identifier is missing, or data from
        // an earlier subject would stay in the form.
        fields.personalIdNumber = S("stale");
        fields.organizationIdType = OrganizationIdType::Mns;
        fields.organizationIdNumber = S("stale");
        SubjectName::parseServiceForm(c.subject, fields);
        EXPECT_EQ(fields.kind, c.kind);
        EXPECT_EQ(fields.personalIdType, c.personalType);
        EXPECT_EQ(fields.personalIdNumber, c.personalNumber);
        EXPECT_EQ(fields.organizationIdType, c.organizationType);
        EXPECT_EQ(fields.organizationIdNumber, c.organizationNumber);
    }
}

TEST(SubjectNameParse, AttributeValues) {
    SubjectFields fields;
    fields.title = S("stale");
    fields.country = S("VN");
    // Covers loose input: spaces around a value, no space after a comma, an escaped comma and a
    // comma inside quotes. In "O=X\, Y" the escaped comma does not end the value, so the result is
    // "X, Y".
    SubjectName::parseServiceForm(
        S("  CN=  Lê Văn C  ,0.9.2342.19200300.100.1.1=CMND:1, O=X\\, Y,OU=\"P, Q\", "
          "ST=Hà Nội, telephoneNumber=09 12, C=LA"),
        fields);
    EXPECT_EQ(fields.commonName, S("Lê Văn C"));
    EXPECT_EQ(fields.organization, S("X, Y"));
    EXPECT_EQ(fields.organizationalUnit, S("P, Q"));
    EXPECT_EQ(fields.province, S("Hà Nội"));
    // A null QString equals an empty one, so this passes whichever of the two the parser leaves
    // behind.
    EXPECT_EQ(fields.title, QString());  // T= is not a whole key inside "ST="
    EXPECT_EQ(fields.phone, S("0912"));
    EXPECT_EQ(fields.locality, QString());
    EXPECT_EQ(fields.country, S("LA"));

    // No C attribute keeps the country the form holds.
    SubjectName::parseServiceForm(S("CN=A, ST=HN"), fields);
    // The second call reuses the same object, so LA is left over from the first text, while the
    // province is overwritten with HN.
    EXPECT_EQ(fields.country, S("LA"));
    EXPECT_EQ(fields.province, S("HN"));
}

TEST(ProfileKind, WireNames) {
    // The exact spelling matters, capitals included, so renaming an enumerator must not change
    // these texts.
    EXPECT_EQ(profileKindWireName(ProfileKind::Personal), S("PERSONAL"));
    EXPECT_EQ(profileKindWireName(ProfileKind::Enterprise), S("ENTERPRISE"));
    EXPECT_EQ(profileKindWireName(ProfileKind::Staff), S("STAFF"));
}

}  // namespace

namespace {

// A renewal keeps the certificate's subject as the name formatter writes it; the authority gets
// it unquoted, with the organisation's commas escaped and its own key names.
TEST(CertificateSubject, ServiceFormUnquotesAndEscapesTheOrganisation) {
    const QString text = QStringLiteral(
        "CN=\"Công ty A, B\", OID.0.9.2342.19200300.100.1.1=MST:0101, O=\"Công ty A, B\", "
        "Phone=0900, S=Hà Nội, C=VN");
    // The organisation's name is passed in because its commas must be told from separators; the
    // same name in CN is escaped too. The flag decides the identifier key: true drops "OID.",
    // false keeps it. Phone and S become telephoneNumber and ST either way.
    EXPECT_EQ(
        SubjectName::serviceFormOfCertificateSubject(text, QStringLiteral("Công ty A, B"), true),
        QStringLiteral("CN=Công ty A\\, B, 0.9.2342.19200300.100.1.1=MST:0101, "
                       "O=Công ty A\\, B, telephoneNumber=0900, ST=Hà Nội, C=VN"));
    // A pending request keeps the user identifier's key as the formatter wrote it.
    EXPECT_TRUE(
        SubjectName::serviceFormOfCertificateSubject(text, QStringLiteral("Công ty A, B"), false)
            .contains(QStringLiteral("OID.0.9.2342.19200300.100.1.1=MST:0101")));
    // Inner quotes, doubled by the formatter, come back single.
    EXPECT_EQ(SubjectName::serviceFormOfCertificateSubject(
                  QStringLiteral("CN=\"A \"\"B\"\"\", C=VN"), QString(), true),
              QStringLiteral("CN=A \"B\", C=VN"));
}

// A compensation sends the formatter's text with only the quotes at its separators taken off:
// commas in values stay plain, doubled quotes stay doubled, the identifier keeps "OID.".
TEST(CertificateSubject, CompensationFormOnlyUnquotesAndRenamesKeys) {
    // For CN the text ends in three quotes: the last one, before the separator, is removed and the
    // doubled pair stays, giving A ""B"". The service form above turns the same value into A "B".
    // No organisation is passed, as no comma gets escaped here.
    EXPECT_EQ(
        SubjectName::unquotedCertificateSubject(QStringLiteral(
            "CN=\"A \"\"B\"\"\", OID.0.9.2342.19200300.100.1.1=CMND:1, O=\"Công ty A, B\", "
            "Phone=0900, S=Hà Nội, C=VN")),
        QStringLiteral("CN=A \"\"B\"\", OID.0.9.2342.19200300.100.1.1=CMND:1, O=Công ty A, B, "
                       "telephoneNumber=0900, ST=Hà Nội, C=VN"));
}

}  // namespace
