/*
 * Writes names, or single attributes of them, as text. toText and attributeText both decode values
 * with characterText and fall back to hexText when it gives nothing, but only toText adds key
 * names and quotes. toText groups the entries by RDN before writing, because its output runs from
 * the last RDN to the first.
 */
#include "crypto/X500Name.h"

#include "crypto/X500Keys.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <optional>
#include <vector>

namespace X500Name {

namespace {

// Character strings as their characters; nothing for other values (an OCTET STRING, a
// structure) or a string whose bytes do not decode.
std::optional<QString> characterText(const ASN1_STRING* value) {
    switch (ASN1_STRING_type(value)) {
        case V_ASN1_UTF8STRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_T61STRING:
        case V_ASN1_BMPSTRING:
        case V_ASN1_UNIVERSALSTRING:
        case V_ASN1_VISIBLESTRING:
        case V_ASN1_NUMERICSTRING:
            break;
        default:
            return std::nullopt;
    }
    unsigned char* utf8 = nullptr;
    // A negative length leaves no buffer to free. On success the length is passed on, so a zero
    // byte inside the value does not cut the text short.
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) {
        return std::nullopt;
    }
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

// "#" and the value's bytes in hexadecimal, the form the encoder reads back as an OCTET STRING.
QString hexText(const ASN1_STRING* value) {
    // fromRawData does not copy, so raw may be used only while value is alive; toHex makes the
    // copy that is returned.
    const QByteArray raw = QByteArray::fromRawData(
        reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
    return u'#' + QString::fromLatin1(raw.toHex().toUpper());
}

QString keyText(const ASN1_OBJECT* type) {
    const QString name = X500Keys::keyName(OBJ_obj2nid(type));
    if (!name.isEmpty()) {
        return name;
    }
    const int length = OBJ_obj2txt(nullptr, 0, type, 1);
    if (length <= 0) {
        return QStringLiteral("OID.");
    }
    QByteArray dotted(length + 1, '\0');
    OBJ_obj2txt(dotted.data(), length + 1, type, 1);
    dotted.truncate(length);
    return QStringLiteral("OID.") + QString::fromLatin1(dotted);
}

bool needsQuotes(const QString& value) {
    // The empty test must come first, as front() and back() need a character.
    if (value.isEmpty() || value.front().isSpace() || value.back().isSpace()) {
        return true;
    }
    for (QChar c : value) {
        switch (c.unicode()) {
            case u',':
            case u'+':
            case u'=':
            case u'"':
            case u'\n':
            case u'<':
            case u'>':
            // Quoting keeps the text "#41" apart from the unquoted output of hexText, which also
            // starts with "#".
            case u'#':
            case u';':
                return true;
            default:
                break;
        }
    }
    return false;
}

QString quotedIfNeeded(QString value) {
    if (!needsQuotes(value)) {
        return value;
    }
    // Inner quotes are doubled before the outer ones are added, or those would be doubled too: say
    // "hi" becomes "say ""hi""".
    value.replace(u'"', QStringLiteral("\"\""));
    return u'"' + value + u'"';
}

QString attributeString(const X509_NAME_ENTRY* entry) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    const std::optional<QString> text = characterText(value);
    return keyText(X509_NAME_ENTRY_get_object(entry)) + u'=' +
           (text ? quotedIfNeeded(*text) : hexText(value));
}

}  // namespace

QString toText(const X509_NAME* name) {
    if (!name) {
        return {};
    }
    // Entries come in encoded order with the index of their RDN; group them, then write the
    // groups backwards and each group's values forwards.
    std::vector<std::vector<const X509_NAME_ENTRY*>> rdns;
    int currentSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int set = X509_NAME_ENTRY_set(entry);
        // Entries of one RDN are neighbours with the same set number, so a change of number starts
        // a new group.
        if (rdns.empty() || set != currentSet) {
            rdns.emplace_back();
            currentSet = set;
        }
        rdns.back().push_back(entry);
    }
    QString text;
    // Encoded C=DE, then O=A with OU=B, then CN=X gives "CN=X, O=A + OU=B, C=DE". Each attribute
    // writes at least its "=", so text is empty only before the first RDN.
    for (auto rdn = rdns.rbegin(); rdn != rdns.rend(); ++rdn) {
        if (!text.isEmpty()) {
            text += QStringLiteral(", ");
        }
        for (size_t i = 0; i < rdn->size(); ++i) {
            if (i > 0) {
                text += QStringLiteral(" + ");
            }
            text += attributeString((*rdn)[i]);
        }
    }
    return text;
}

QString attributeText(const X509_NAME* name, int nid) {
    if (!name) {
        return {};
    }
    // Starting from -1 includes the first entry in the search. With two OU RDNs this finds the one
    // encoded first, which toText writes after the other.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) {
        return {};
    }
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    return characterText(value).value_or(hexText(value));
}

}  // namespace X500Name
