/*
 * Turns the text of a name into an X509_NAME in two passes. Parser reads from left to right into a
 * list of RDNs, each a list of attributes whose string type is already chosen, and stops at the
 * first error. fromText then walks that list backwards and has addAttribute append each attribute,
 * because the text order is the reverse of the encoded one. No X509_NAME exists until the whole
 * text has parsed.
 */
#include "crypto/X500Name.h"

#include "crypto/X500Keys.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <vector>

namespace X500Name {

namespace {

// A filled dottedType decides the type when the name is built; nid may then be NID_undef, for a
// number OpenSSL does not know.
struct Attribute {
    int nid = NID_undef;
    QByteArray dottedType;  // when the type is written as a number
    int valueType = V_ASN1_UTF8STRING;
    QByteArray value;
};

using Rdn = std::vector<Attribute>;

bool isSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool isSeparator(QChar c) {
    return c == u',' || c == u';' || c == u'+';
}

// Digits separated by single dots, at least two arcs.
bool isDottedNumber(QStringView text) {
    if (text.isEmpty() || !text.contains(u'.')) {
        return false;
    }
    bool digitBefore = false;
    for (QChar c : text) {
        if (c == u'.') {
            if (!digitBefore) {
                return false;
            }
            digitBefore = false;
        } else if (c >= u'0' && c <= u'9') {
            digitBefore = true;
        } else {
            return false;
        }
    }
    return digitBefore;
}

bool isPrintableStringChar(QChar c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) {
        return true;
    }
    return QStringView(u" '()+,-./:=?").contains(c);
}

// True for an empty value, so an empty country is accepted.
bool allOf(const QString& value, bool (*test)(QChar)) {
    for (QChar c : value) {
        if (!test(c)) {
            return false;
        }
    }
    return true;
}

bool isAscii(QChar c) {
    return c.unicode() < 0x80;
}

// Chooses the string type of a value; false when the attribute's type cannot hold it.
bool setTextValue(Attribute& attribute, const QString& value) {
    // Country and e-mail address have one string type each and refuse what does not fit, so "D_"
    // fails as a country. Domain component and serial number fall back to UTF8String, so the
    // serial number "A_1" is still taken.
    switch (attribute.nid) {
        case NID_countryName:
            if (!allOf(value, isPrintableStringChar)) {
                return false;
            }
            attribute.valueType = V_ASN1_PRINTABLESTRING;
            break;
        case NID_pkcs9_emailAddress:
            if (!allOf(value, isAscii)) {
                return false;
            }
            attribute.valueType = V_ASN1_IA5STRING;
            break;
        case NID_domainComponent:
            attribute.valueType = allOf(value, isAscii) ? V_ASN1_IA5STRING : V_ASN1_UTF8STRING;
            break;
        case NID_serialNumber:
            attribute.valueType =
                allOf(value, isPrintableStringChar) ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING;
            break;
        default:
            attribute.valueType = V_ASN1_UTF8STRING;
            break;
    }
    attribute.value = value.toUtf8();
    return true;
}

class Parser {
public:
    explicit Parser(const QString& text) : text_(text) {}

    bool parse(std::vector<Rdn>& rdns) {
        skipSpace();
        if (atEnd()) {
            return true;  // an empty name
        }
        // rdns.back() is the RDN being filled. "CN=A, O=B + OU=C" gives two RDNs, the second with
        // two attributes, as "," opens a new one and "+" does not.
        rdns.emplace_back();
        for (;;) {
            Attribute attribute;
            if (!parseAttribute(attribute)) {
                return false;
            }
            rdns.back().push_back(std::move(attribute));
            skipSpace();
            if (atEnd()) {
                return true;
            }
            // parseAttribute succeeds only at the end or in front of a separator, perhaps with
            // white space between, so this is one of , ; or +. Another attribute must follow it:
            // "CN=A," fails for want of a key.
            const QChar separator = text_[pos_++];
            if (separator != u'+') {
                rdns.emplace_back();
            }
        }
    }

    QString error() const { return error_; }

private:
    bool atEnd() const { return pos_ >= text_.size(); }

    void skipSpace() {
        while (!atEnd() && isSpace(text_[pos_])) {
            ++pos_;
        }
    }

    bool fail(const QString& reason) {
        error_ = reason + QStringLiteral(" at character %1").arg(pos_);
        return false;
    }

    bool parseAttribute(Attribute& attribute) {
        skipSpace();
        const qsizetype keyStart = pos_;
        // A separator or quote also ends the scan, so "CN, O=B" fails at the comma and does not
        // run on to the "=" of the next attribute.
        while (!atEnd() && text_[pos_] != u'=' && !isSeparator(text_[pos_]) &&
               text_[pos_] != u'"') {
            ++pos_;
        }
        if (atEnd() || text_[pos_] != u'=') {
            return fail(QStringLiteral("key without \"=\""));
        }
        const QStringView key = QStringView(text_).mid(keyStart, pos_ - keyStart).trimmed();
        if (!resolveKey(key, attribute)) {
            return fail(QStringLiteral("unknown key"));
        }
        ++pos_;  // the '='
        skipSpace();
        if (!atEnd() && text_[pos_] == u'"') {
            return parseQuotedValue(attribute);
        }
        if (!atEnd() && text_[pos_] == u'#') {
            // The platform reads hexadecimal as an OCTET STRING; OpenSSL's names cannot hold one.
            return fail(QStringLiteral("hexadecimal value"));
        }
        return parsePlainValue(attribute);
    }

    bool resolveKey(QStringView key, Attribute& attribute) {
        attribute.nid = X500Keys::nidOfKey(key);
        if (attribute.nid != NID_undef) {
            return true;
        }
        if (key.startsWith(u"OID.", Qt::CaseInsensitive)) {
            key = key.mid(4);
        }
        if (!isDottedNumber(key)) {
            return false;
        }
        attribute.dottedType = key.toLatin1();
        // Looked up so that setTextValue applies the rules of a known type: "OID.2.5.4.6=DE" is
        // treated as a country. An unknown number gives NID_undef, which is no error and leads to
        // UTF8String.
        attribute.nid = OBJ_txt2nid(attribute.dottedType.constData());
        return true;
    }

    bool parseQuotedValue(Attribute& attribute) {
        ++pos_;  // the opening quote
        QString value;
        for (;;) {
            if (atEnd()) {
                return fail(QStringLiteral("unterminated quoted value"));
            }
            const QChar c = text_[pos_++];
            // Separators and "=" are ordinary characters here; only a quote needs a look at the
            // next character. "a""b" gives a"b: the doubled quote adds one, the single one ends
            // the value.
            if (c != u'"') {
                value.append(c);
            } else if (!atEnd() && text_[pos_] == u'"') {
                value.append(u'"');
                ++pos_;
            } else {
                break;
            }
        }
        skipSpace();
        if (!atEnd() && !isSeparator(text_[pos_])) {
            return fail(QStringLiteral("text after a quoted value"));
        }
        return setTextValue(attribute, value) ||
               fail(QStringLiteral("value not allowed for its key"));
    }

    bool parsePlainValue(Attribute& attribute) {
        const qsizetype start = pos_;
        while (!atEnd() && !isSeparator(text_[pos_])) {
            if (text_[pos_] == u'"' || text_[pos_] == u'=') {
                return fail(QStringLiteral("unquoted special character"));
            }
            ++pos_;
        }
        // The scan runs up to the separator, so trailing blanks are still in the range until
        // trimmed drops them; blanks inside stay. "CN= " gives an empty value, which is accepted.
        const QString value = QStringView(text_).mid(start, pos_ - start).trimmed().toString();
        return setTextValue(attribute, value) ||
               fail(QStringLiteral("value not allowed for its key"));
    }

    // A reference, so the text must outlive the parser.
    const QString& text_;
    qsizetype pos_ = 0;
    QString error_;
};

bool addAttribute(X509_NAME* name, const Attribute& attribute, bool newRdn) {
    ASN1_OBJECT* type = attribute.dottedType.isEmpty()
                            ? OBJ_nid2obj(attribute.nid)
                            : OBJ_txt2obj(attribute.dottedType.constData(), 1);
    if (!type) {
        return false;
    }
    // The -1 before the last argument appends at the end. A last argument of 0 opens a new RDN,
    // while -1 joins the attribute to the RDN of the entry before it.
    const int added = X509_NAME_add_entry_by_OBJ(
        name, type, attribute.valueType,
        reinterpret_cast<const unsigned char*>(attribute.value.constData()),
        int(attribute.value.size()), -1, newRdn ? 0 : -1);
    // The entry keeps its own duplicate. An object made by OBJ_txt2obj has to be freed; for a
    // built-in one from OBJ_nid2obj the call does nothing.
    ASN1_OBJECT_free(type);
    return added == 1;
}

}  // namespace

X509NamePtr fromText(const QString& text, QString* error) {
    std::vector<Rdn> rdns;
    Parser parser(text);
    if (!parser.parse(rdns)) {
        if (error) {
            *error = parser.error();
        }
        return nullptr;
    }
    X509NamePtr name(X509_NAME_new());
    if (!name) {
        return nullptr;
    }
    // RDNs go in from last to first, but attributes within one keep their text order: "CN=A, O=B +
    // OU=C" is added as O, OU in the same RDN, then CN. Blank text has no RDNs and gives an empty
    // name, not null.
    for (auto rdn = rdns.rbegin(); rdn != rdns.rend(); ++rdn) {
        for (size_t i = 0; i < rdn->size(); ++i) {
            if (!addAttribute(name.get(), (*rdn)[i], i == 0)) {
                ERR_clear_error();
                if (error) {
                    *error = QStringLiteral("the name could not be built");
                }
                return nullptr;
            }
        }
    }
    return name;
}

}  // namespace X500Name
