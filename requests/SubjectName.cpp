/*
 * Turns a holder's fields into the text of a certificate subject and reads such text back. Both
 * writers take one ordered attribute list from attributesOf and pass it to joined, differing only
 * in how a single attribute is written, so order and optional parts stay the same in both. The
 * reader strips quotes and escapes first, then finds values by their keys and derives the kind of
 * holder from the identifiers found. The last two functions change finished subject text by
 * replacement alone, so they depend on the order of their steps.
 */
#include "requests/SubjectName.h"

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

QString profileKindWireName(ProfileKind kind) {
    switch (kind) {
        case ProfileKind::Personal:
            return QStringLiteral("PERSONAL");
        case ProfileKind::Enterprise:
            return QStringLiteral("ENTERPRISE");
        case ProfileKind::Staff:
            return QStringLiteral("STAFF");
    }
    // A number cast to ProfileKind that matches none of the three kinds ends here and gives a null
    // string.
    return {};
}

namespace SubjectName {

namespace {

// Personal and organisation identifiers share this key, so a Staff subject carries it twice; the
// prefix inside the value tells them apart.
const QString kUserIdKey = QStringLiteral("0.9.2342.19200300.100.1.1");

QString personalId(const SubjectFields& fields) {
    // The prefix has to be one that parseServiceForm searches for, or the number is lost on the
    // way back. With Hc and "B 123 4567" the result is "HC:B1234567".
    const QString prefix =
        fields.personalIdType == PersonalIdType::Hc ? QStringLiteral("HC") : QStringLiteral("CMND");
    return prefix + u':' + withoutSpaces(fields.personalIdNumber);
}

QString organizationId(const SubjectFields& fields) {
    const QString prefix = fields.organizationIdType == OrganizationIdType::Mns
                               ? QStringLiteral("MNS")
                               : QStringLiteral("MST");
    return prefix + u':' + withoutSpaces(fields.organizationIdNumber);
}

// One attribute of a subject, in the order written. The country is the one value written
// without quotes in the encoder form.
struct Attribute {
    QString key;
    QString value;
};

void addIfSet(std::vector<Attribute>& attributes, const QString& key, const QString& value) {
    // The value is tested as the caller passes it. A phone of spaces alone arrives already emptied
    // and is left out, while an email of one space would still be written.
    if (!value.isEmpty()) {
        attributes.push_back({key, value});
    }
}

// Attributes pushed directly are written even when empty, so a blank province still gives an ST
// attribute; those added through addIfSet disappear instead.
std::vector<Attribute> attributesOf(const SubjectFields& fields) {
    std::vector<Attribute> attributes{{QStringLiteral("CN"), fields.commonName}};
    switch (fields.kind) {
        case ProfileKind::Personal:
            attributes.push_back({kUserIdKey, personalId(fields)});
            break;
        case ProfileKind::Enterprise:
            attributes.push_back({kUserIdKey, organizationId(fields)});
            attributes.push_back({QStringLiteral("O"), fields.organization});
            addIfSet(attributes, QStringLiteral("OU"), fields.organizationalUnit);
            break;
        case ProfileKind::Staff:
            attributes.push_back({kUserIdKey, personalId(fields)});
            attributes.push_back({QStringLiteral("O"), fields.organization});
            addIfSet(attributes, QStringLiteral("OU"), fields.organizationalUnit);
            // The second user identifier follows O and OU, apart from the person's own. Reading
            // back does not depend on this order, because identifiers are found by prefix.
            attributes.push_back({kUserIdKey, organizationId(fields)});
            addIfSet(attributes, QStringLiteral("T"), fields.title);
            break;
    }
    addIfSet(attributes, QStringLiteral("Phone"), withoutSpaces(fields.phone));
    addIfSet(attributes, QStringLiteral("E"), fields.email);
    addIfSet(attributes, QStringLiteral("L"), fields.locality);
    attributes.push_back({QStringLiteral("ST"), fields.province});
    attributes.push_back({QStringLiteral("C"), fields.country});
    return attributes;
}

QString joined(const std::vector<Attribute>& attributes,
               const std::function<QString(const Attribute&)>& write) {
    QString subject;
    for (const Attribute& attribute : attributes) {
        // Non-empty text means an attribute came before, since both writers give at least a key
        // and an equals sign. So no separator leads or trails.
        if (!subject.isEmpty()) {
            subject += QStringLiteral(", ");
        }
        subject += write(attribute);
    }
    return subject;
}

// True when a key found at `at` stands at the start, or after a comma, with only spaces between.
bool startsKey(const QString& subject, qsizetype at) {
    // Keeps short keys from matching inside longer ones. Searching "T=" in "CN=An, ST=HN" hits the
    // end of "ST="; the character before is 'S', so the hit is refused. A hit at position 0 leaves
    // before at -1 and is accepted.
    qsizetype before = at - 1;
    while (before >= 0 && subject[before] == u' ') {
        --before;
    }
    return before < 0 || subject[before] == u',';
}

// The value of a whole key ("CN=" and the like): from after the key up to the last comma before
// the next '=', or to the end. Nothing when the key is absent.
std::optional<QString> valueOfKey(const QString& subject, const QString& key) {
    qsizetype at = -1;
    // A refused hit moves the search one character on, so a real key later in the text is still
    // found.
    for (qsizetype from = 0;; from = at + 1) {
        at = subject.indexOf(key, from);
        if (at < 0) {
            return std::nullopt;
        }
        if (startsKey(subject, at)) {
            break;
        }
    }
    const qsizetype start = at + key.size();
    // Values may hold commas, so the end is found backwards from the next key. In "O=A, B, OU=C"
    // the next equals sign belongs to OU and the last comma before it follows B, which gives "A,
    // B".
    const qsizetype nextEquals = subject.indexOf(u'=', start);
    if (nextEquals < 0) {
        return subject.mid(start).trimmed();
    }
    const qsizetype end = subject.lastIndexOf(u',', nextEquals);
    // With no comma between the key and the next equals sign the value is empty, yet not nullopt,
    // because the key itself was found.
    return end >= start ? subject.mid(start, end - start).trimmed() : QString();
}

// The identifier number after a prefix such as "CMND:", up to the next comma, without spaces.
std::optional<QString> identifierAfter(const QString& subject, QStringView prefix) {
    const qsizetype at = subject.indexOf(prefix);
    if (at < 0) {
        return std::nullopt;
    }
    // The number runs to the first comma, so quotes before commas must be gone by now, or a
    // closing quote would stay in the number. A length of -1 makes mid take the rest, for an
    // identifier at the end of the subject.
    const qsizetype start = at + prefix.size();
    const qsizetype end = subject.indexOf(u',', start);
    return withoutSpaces(subject.mid(start, end < 0 ? -1 : end - start));
}

// The first prefix found, in the order given, sets the type and the number; none found empties
// the number and keeps the type.
template <typename Type>
void readIdentifier(const QString& subject,
                    std::initializer_list<std::pair<QStringView, Type>> prefixes, Type& type,
                    QString& number) {
    for (const auto& [prefix, prefixType] : prefixes) {
        // A prefix with nothing after it counts as found: it sets the type, leaves the number
        // empty and ends the search.
        if (std::optional<QString> found = identifierAfter(subject, prefix)) {
            type = prefixType;
            number = *found;
            return;
        }
    }
    number.clear();
}

QString textOfKey(const QString& subject, const QString& key) {
    return valueOfKey(subject, key).value_or(QString());
}

}  // namespace

QString withoutSpaces(QString text) {
    text.remove(u' ');
    return text;
}

QString encoderForm(const SubjectFields& fields) {
    return joined(attributesOf(fields), [](const Attribute& attribute) {
        if (attribute.key == u"C") {
            return attribute.key + u'=' + attribute.value;
        }
        return attribute.key + QStringLiteral("=\"") + attribute.value + u'"';
    });
}

QString serviceForm(const SubjectFields& fields) {
    // Each value is escaped on its own: a value that repeats part of another one (a unit named
    // after its organisation) gets each of its commas escaped once.
    return joined(attributesOf(fields), [](const Attribute& attribute) {
        const QString key =
            attribute.key == u"Phone" ? QStringLiteral("telephoneNumber") : attribute.key;
        QString value = attribute.value;
        // The separators that joined adds later stay bare. Organisation "A, B" becomes "O=A\, B",
        // followed by a plain ", " before the next attribute.
        value.replace(u',', QStringLiteral("\\,"));
        return key + u'=' + value;
    });
}

void parseServiceForm(const QString& subjectDn, SubjectFields& fields) {
    QString subject = subjectDn;
    subject.replace(QStringLiteral("\","), QStringLiteral(","));
    subject.replace(QStringLiteral("=\""), QStringLiteral("="));
    // From here on, commas inside values look like separators; valueOfKey tells them apart by the
    // next equals sign.
    subject.replace(QStringLiteral("\\,"), QStringLiteral(","));

    // List order decides, not position in the text. A "CCCD:" number is stored as Cmnd, so writing
    // these fields out again gives "CMND:".
    readIdentifier<PersonalIdType>(subject,
                                   {{u"CMND:", PersonalIdType::Cmnd},
                                    {u"HC:", PersonalIdType::Hc},
                                    {u"CCCD:", PersonalIdType::Cmnd}},
                                   fields.personalIdType, fields.personalIdNumber);
    readIdentifier<OrganizationIdType>(
        subject, {{u"MST:", OrganizationIdType::Mst}, {u"MNS:", OrganizationIdType::Mns}},
        fields.organizationIdType, fields.organizationIdNumber);

    // These fields are overwritten even when their key is absent, so old contents do not survive,
    // unlike the country below.
    fields.commonName = textOfKey(subject, QStringLiteral("CN="));
    fields.organization = textOfKey(subject, QStringLiteral("O="));
    fields.organizationalUnit = textOfKey(subject, QStringLiteral("OU="));
    fields.email = textOfKey(subject, QStringLiteral("E="));
    fields.locality = textOfKey(subject, QStringLiteral("L="));
    fields.province = textOfKey(subject, QStringLiteral("ST="));
    fields.title = textOfKey(subject, QStringLiteral("T="));
    fields.phone = withoutSpaces(textOfKey(subject, QStringLiteral("telephoneNumber=")));
    if (auto country = valueOfKey(subject, QStringLiteral("C="))) {
        fields.country = *country;
    }

    // The numbers decide, not the prefixes: "CMND:" with nothing after it counts as absent. A
    // subject with neither number becomes Enterprise, because this test comes first.
    if (fields.personalIdNumber.isEmpty()) {
        fields.kind = ProfileKind::Enterprise;
    } else if (fields.organizationIdNumber.isEmpty()) {
        fields.kind = ProfileKind::Personal;
    } else {
        fields.kind = ProfileKind::Staff;
    }
}

QString serviceFormOfCertificateSubject(const QString& subjectText, const QString& organisation,
                                        bool newRequest) {
    QString subject = subjectText;
    if (!organisation.isEmpty()) {
        QString escaped = organisation;
        escaped.replace(u',', QStringLiteral("\\,"));
        // Matches the plain organisation text wherever it occurs, so a unit whose name contains it
        // is escaped too.
        subject.replace(organisation, escaped);
    }
    // Has to precede the unquoting: a doubled quote before a comma becomes one quote, which the
    // next call removes. In the reverse order one quote would remain.
    subject.replace(QStringLiteral("\"\""), QStringLiteral("\""));
    subject = unquotedCertificateSubject(subject);
    if (newRequest) {
        subject.replace(QStringLiteral("OID.0.9.2342.19200300.100.1.1"),
                        QStringLiteral("0.9.2342.19200300.100.1.1"));
    }
    return subject;
}

QString unquotedCertificateSubject(const QString& subjectText) {
    QString subject = subjectText;
    subject.replace(QStringLiteral("\","), QStringLiteral(","));
    subject.replace(QStringLiteral("=\""), QStringLiteral("="));
    // "ST=" does not contain "S=", so a state already written that way is left alone.
    subject.replace(QStringLiteral("S="), QStringLiteral("ST="));
    subject.replace(QStringLiteral("Phone="), QStringLiteral("telephoneNumber="));
    return subject;
}

}  // namespace SubjectName
