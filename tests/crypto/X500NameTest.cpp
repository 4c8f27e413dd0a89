#include "crypto/X500Name.h"

#include "tests/crypto/QtPrinting.h"
#include "tests/crypto/TestPki.h"

#include <openssl/objects.h>

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

struct Entry {
    const char* oid;
    int type;
    QByteArray value;
    bool joinsPreviousRdn = false;
};

// A name with the entries in encoded order, as a certificate would carry them.
X509NamePtr nameOf(std::initializer_list<Entry> entries) {
    X509NamePtr name(X509_NAME_new());
    for (const Entry& entry : entries) {
        ASN1_OBJECT* type = OBJ_txt2obj(entry.oid, 1);
        X509_NAME_add_entry_by_OBJ(name.get(), type, entry.type,
                                   reinterpret_cast<const unsigned char*>(entry.value.constData()),
                                   int(entry.value.size()), -1, entry.joinsPreviousRdn ? -1 : 0);
        ASN1_OBJECT_free(type);
    }
    return name;
}

Entry utf8(const char* oid, const char* value) {
    return {oid, V_ASN1_UTF8STRING, QByteArray(value)};
}

QString text(const char* utf8Text) {
    return QString::fromUtf8(utf8Text);
}

// ---- formatter

TEST(X500NameToText, WritesRdnsBackwardsWithThePlatformKeyNames) {
    const X509NamePtr name = nameOf({
        {"2.5.4.6", V_ASN1_PRINTABLESTRING, "VN"},
        utf8("2.5.4.8", "Hà Nội"),
        utf8("2.5.4.7", "Hoàn Kiếm"),
        utf8("2.5.4.9", "1 Tràng Tiền"),
        utf8("2.5.4.17", "100000"),
        utf8("2.5.4.18", "12"),
        utf8("2.5.4.10", "Công ty A"),
        utf8("2.5.4.11", "Kế toán"),
        utf8("0.9.2342.19200300.100.1.1", "MST:0101234567"),
        utf8("2.5.4.12", "Giám đốc"),
        utf8("2.5.4.42", "An"),
        utf8("2.5.4.43", "N"),
        utf8("2.5.4.4", "Nguyễn"),
        {"2.5.4.5", V_ASN1_PRINTABLESTRING, "S123"},
        {"0.9.2342.19200300.100.1.25", V_ASN1_IA5STRING, "vn"},
        utf8("2.5.4.13", "mô tả"),
        utf8("2.5.4.20", "0912345678"),
        {"1.2.840.113549.1.9.1", V_ASN1_IA5STRING, "an@example.vn"},
        utf8("2.5.4.3", "Nguyễn Văn An"),
    });
    EXPECT_EQ(X500Name::toText(name.get()),
              text("CN=Nguyễn Văn An, E=an@example.vn, Phone=0912345678, Description=mô tả, "
                   "DC=vn, SERIALNUMBER=S123, SN=Nguyễn, I=N, G=An, T=Giám đốc, "
                   "OID.0.9.2342.19200300.100.1.1=MST:0101234567, OU=Kế toán, O=Công ty A, "
                   "POBox=12, PostalCode=100000, STREET=1 Tràng Tiền, L=Hoàn Kiếm, S=Hà Nội, "
                   "C=VN"));
}

TEST(X500NameToText, QuotesValuesThatNeedIt) {
    const struct {
        const char* value;
        const char* written;
    } cases[] = {
        {"plain", "CN=plain"},
        {"", "CN=\"\""},
        {"a,b", "CN=\"a,b\""},
        {"a+b", "CN=\"a+b\""},
        {"a=b", "CN=\"a=b\""},
        {"say \"hi\"", "CN=\"say \"\"hi\"\"\""},
        {"a\nb", "CN=\"a\nb\""},
        {"a<b", "CN=\"a<b\""},
        {"a>b", "CN=\"a>b\""},
        {"#1", "CN=\"#1\""},
        {"a;b", "CN=\"a;b\""},
        {" leading", "CN=\" leading\""},
        {"trailing ", "CN=\"trailing \""},
        {"two  inner  spaces", "CN=two  inner  spaces"},
        {"back\\slash and it's", "CN=back\\slash and it's"},
        {"Trần Thị Ánh", "CN=Trần Thị Ánh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const X509NamePtr name = nameOf({utf8("2.5.4.3", c.value)});
        EXPECT_EQ(X500Name::toText(name.get()), text(c.written));
    }
}

TEST(X500NameToText, JoinsMultiValuedRdnsAndNamesUnknownTypesByNumber) {
    const X509NamePtr name = nameOf({
        {"2.5.4.6", V_ASN1_PRINTABLESTRING, "VN"},
        utf8("2.5.4.10", "X"),
        {"2.5.4.11", V_ASN1_UTF8STRING, "Y", true},
        utf8("1.3.6.1.4.1.99999.7", "z"),
    });
    EXPECT_EQ(X500Name::toText(name.get()), text("OID.1.3.6.1.4.1.99999.7=z, O=X + OU=Y, C=VN"));
}

TEST(X500NameToText, DecodesStringTypesAndWritesOtherValuesInHex) {
    const X509NamePtr name = nameOf({
        {"2.5.4.3", V_ASN1_BMPSTRING, QByteArray("\x00H\x00\xe0", 4)},
        {"2.5.4.10", V_ASN1_T61STRING, "Caf\xe9"},
        {"2.5.4.11", V_ASN1_BIT_STRING, QByteArray("\x01\xab", 2)},
    });
    EXPECT_EQ(X500Name::toText(name.get()), text("OU=#01AB, O=Café, CN=Hà"));
    EXPECT_EQ(X500Name::toText(nullptr), QString());
}

// ---- encoder

TEST(X500NameFromText, EncodesInReverseOrderWithTheUsualStringTypes) {
    const X509NamePtr name = X500Name::fromText(
        text("CN=\"Nguyễn Văn An\", 0.9.2342.19200300.100.1.1=\"CMND:012345678\", "
             "O=\"Công ty A, chi nhánh 1\", 0.9.2342.19200300.100.1.1=\"MST:0101234567\", "
             "E=\"an@example.vn\", ST=\"Hà Nội\", C=VN"));
    ASSERT_TRUE(name);
    const struct {
        int nid;
        int type;
        const char* value;
    } expected[] = {
        {NID_countryName, V_ASN1_PRINTABLESTRING, "VN"},
        {NID_stateOrProvinceName, V_ASN1_UTF8STRING, "Hà Nội"},
        {NID_pkcs9_emailAddress, V_ASN1_IA5STRING, "an@example.vn"},
        {NID_userId, V_ASN1_UTF8STRING, "MST:0101234567"},
        {NID_organizationName, V_ASN1_UTF8STRING, "Công ty A, chi nhánh 1"},
        {NID_userId, V_ASN1_UTF8STRING, "CMND:012345678"},
        {NID_commonName, V_ASN1_UTF8STRING, "Nguyễn Văn An"},
    };
    ASSERT_EQ(X509_NAME_entry_count(name.get()), int(std::size(expected)));
    for (int i = 0; i < int(std::size(expected)); ++i) {
        SCOPED_TRACE(i);
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), i);
        EXPECT_EQ(X509_NAME_ENTRY_set(entry), i);  // one RDN each
        EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), expected[i].nid);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        EXPECT_EQ(ASN1_STRING_type(value), expected[i].type);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                             ASN1_STRING_length(value)),
                  QByteArray(expected[i].value));
    }
}

TEST(X500NameFromText, FormatterOutputEncodesToTheSameName) {
    const struct {
        const char* input;
        const char* formatted;
    } cases[] = {
        {"CN=\"Nguyễn Văn An\", 0.9.2342.19200300.100.1.1=\"CMND:012345678\", "
         "Phone=\"0912345678\", ST=\"Hà Nội\", C=VN",
         "CN=Nguyễn Văn An, OID.0.9.2342.19200300.100.1.1=CMND:012345678, Phone=0912345678, "
         "S=Hà Nội, C=VN"},
        {"CN=\"Công ty A, B\", O=\"Say \"\"hi\"\"\"", "CN=\"Công ty A, B\", O=\"Say \"\"hi\"\"\""},
        {"c=VN; st=HN; cn=x; s=HCM", "C=VN, S=HN, CN=x, S=HCM"},
        {"  CN =  spaced value  ,  O = \"  kept  \"  ", "CN=spaced value, O=\"  kept  \""},
        {"OID.2.5.4.3=a, 2.5.4.10=b, oid.1.2.3.4=c", "CN=a, O=b, OID.1.2.3.4=c"},
        {"O=X + OU=Y, C=VN", "O=X + OU=Y, C=VN"},
        {"T=Giám đốc, STREET=1 Tràng Tiền, SERIALNUMBER=123, DC=vn, G=An, I=N, SN=Nguyễn, "
         "Description=d, PostalCode=100000, POBox=12, L=Hoàn Kiếm, E=a@b.vn",
         "T=Giám đốc, STREET=1 Tràng Tiền, SERIALNUMBER=123, DC=vn, G=An, I=N, SN=Nguyễn, "
         "Description=d, PostalCode=100000, POBox=12, L=Hoàn Kiếm, E=a@b.vn"},
        {"1.2.3=x, CN=\"\"", "OID.1.2.3=x, CN=\"\""},
        {"CN=\"#not hex\", O=a\tb", "CN=\"#not hex\", O=a\tb"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        QString error;
        const X509NamePtr name = X500Name::fromText(text(c.input), &error);
        ASSERT_TRUE(name) << error.toStdString();
        const QString formatted = X500Name::toText(name.get());
        EXPECT_EQ(formatted, text(c.formatted));
        const X509NamePtr again = X500Name::fromText(formatted);
        ASSERT_TRUE(again);
        EXPECT_EQ(TestPki::derOf(again.get()), TestPki::derOf(name.get()));
    }
}

TEST(X500NameFromText, RefusesMalformedText) {
    const char* cases[] = {
        "CN",                 // no '='
        "=value",             // no key
        "XX=1",               // unknown key
        "OID.=1",             // empty number
        "1..2=x",             // bad number
        "1.2.=x",             // bad number
        "OID.abc=x",          // not a number
        "CN=\"unterminated",  // open quote
        "CN=\"a\"b",          // text after the closing quote
        "CN=a=b",             // '=' must be quoted
        "CN=a\"b",            // '"' must be quoted
        "CN=a,",              // nothing after a separator
        "CN=a,,O=b",          // empty RDN
        "CN=a+",              // empty value after '+'
        ",CN=a",              // leading separator
        "CN=#0102",           // hexadecimal (an OCTET STRING) cannot be held
        "C=Việt Nam",         // country must be a PrintableString
        "C=V_N",              // '_' is not printable
        "E=an@ví-dụ.vn",      // e-mail must be IA5
        "CN=x, 7.1=y",        // first arc above 2
    };
    for (const char* input : cases) {
        SCOPED_TRACE(input);
        QString error;
        EXPECT_FALSE(X500Name::fromText(text(input), &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// ---- attribute reader

TEST(X500NameAttributeText, GivesTheFirstAttributeOfTheTypeInEncodedOrder) {
    const X509NamePtr name =
        X500Name::fromText(text("OU=\"written first\", OU=\"written last\", CN=\"a, b\""));
    ASSERT_TRUE(name);
    EXPECT_EQ(X500Name::attributeText(name.get(), NID_organizationalUnitName),
              text("written last"));
    EXPECT_EQ(X500Name::attributeText(name.get(), NID_commonName), text("a, b"));
    EXPECT_EQ(X500Name::attributeText(name.get(), NID_title), QString());
}

}  // namespace
