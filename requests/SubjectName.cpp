#include "requests/SubjectName.h"

#include <initializer_list>
#include <optional>
#include <utility>

QString profileKindWireName(ProfileKind kind) {
    switch (kind) {
        case ProfileKind::Personal:
            return QStringLiteral("PERSONAL");
        case ProfileKind::Enterprise:
            return QStringLiteral("ENTERPRISE");
        case ProfileKind::Staff:
            return QStringLiteral("STAFF");
    }
    return {};
}

namespace SubjectName {

namespace {

const QString kUserIdKey = QStringLiteral("0.9.2342.19200300.100.1.1");

QString withoutSpaces(QString text) {
    text.remove(u' ');
    return text;
}

QString personalId(const SubjectFields& fields) {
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

QString quoted(const QString& key, const QString& value) {
    return key + QStringLiteral("=\"") + value + u'"';
}

void appendQuoted(QString& subject, const QString& key, const QString& value) {
    subject += QStringLiteral(", ") + quoted(key, value);
}

void appendQuotedIfSet(QString& subject, const QString& key, const QString& value) {
    if (!value.isEmpty()) {
        appendQuoted(subject, key, value);
    }
}

// Writes every comma of each occurrence of value as "\,". An occurrence whose leading comma is
// already escaped (the value is the tail of one escaped before) is left alone, so no comma ends
// up escaped twice.
void escapeCommasOf(QString& subject, const QString& value) {
    if (!value.contains(u',')) {
        return;
    }
    QString escaped = value;
    escaped.replace(u',', QStringLiteral("\\,"));
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = subject.indexOf(value, from);
        if (at < 0) {
            return;
        }
        if (at > 0 && subject[at - 1] == u'\\' && value.front() == u',') {
            from = at + 1;
            continue;
        }
        subject.replace(at, value.size(), escaped);
        from = at + escaped.size();
    }
}

// True when a key found at `at` stands at the start, or after a comma, with only spaces between.
bool startsKey(const QString& subject, qsizetype at) {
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
    const qsizetype nextEquals = subject.indexOf(u'=', start);
    if (nextEquals < 0) {
        return subject.mid(start).trimmed();
    }
    const qsizetype end = subject.lastIndexOf(u',', nextEquals);
    return end >= start ? subject.mid(start, end - start).trimmed() : QString();
}

// The identifier number after a prefix such as "CMND:", up to the next comma, without spaces.
std::optional<QString> identifierAfter(const QString& subject, QStringView prefix) {
    const qsizetype at = subject.indexOf(prefix);
    if (at < 0) {
        return std::nullopt;
    }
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

QString encoderForm(const SubjectFields& fields) {
    QString subject = quoted(QStringLiteral("CN"), fields.commonName);
    switch (fields.kind) {
        case ProfileKind::Personal:
            appendQuoted(subject, kUserIdKey, personalId(fields));
            break;
        case ProfileKind::Enterprise:
            appendQuoted(subject, kUserIdKey, organizationId(fields));
            appendQuoted(subject, QStringLiteral("O"), fields.organization);
            appendQuotedIfSet(subject, QStringLiteral("OU"), fields.organizationalUnit);
            break;
        case ProfileKind::Staff:
            appendQuoted(subject, kUserIdKey, personalId(fields));
            appendQuoted(subject, QStringLiteral("O"), fields.organization);
            appendQuotedIfSet(subject, QStringLiteral("OU"), fields.organizationalUnit);
            appendQuoted(subject, kUserIdKey, organizationId(fields));
            appendQuotedIfSet(subject, QStringLiteral("T"), fields.title);
            break;
    }
    appendQuotedIfSet(subject, QStringLiteral("Phone"), withoutSpaces(fields.phone));
    appendQuotedIfSet(subject, QStringLiteral("E"), fields.email);
    appendQuotedIfSet(subject, QStringLiteral("L"), fields.locality);
    appendQuoted(subject, QStringLiteral("ST"), fields.province);
    subject += QStringLiteral(", C=") + fields.country;
    return subject;
}

QString serviceForm(const SubjectFields& fields) {
    QString subject = encoderForm(fields);
    const bool withOrganization = fields.kind != ProfileKind::Personal;
    const bool withTitle = fields.kind == ProfileKind::Staff;
    escapeCommasOf(subject, fields.province);
    if (withOrganization) {
        escapeCommasOf(subject, fields.organization);
        escapeCommasOf(subject, fields.organizationalUnit);
    }
    escapeCommasOf(subject, fields.locality);
    escapeCommasOf(subject, fields.commonName);
    if (withTitle) {
        escapeCommasOf(subject, fields.title);
    }
    subject.replace(QStringLiteral("\","), QStringLiteral(","));
    subject.replace(QStringLiteral("=\""), QStringLiteral("="));
    subject.replace(QStringLiteral("S="), QStringLiteral("ST="));
    subject.replace(QStringLiteral("Phone="), QStringLiteral("telephoneNumber="));
    return subject;
}

void parseServiceForm(const QString& subjectDn, SubjectFields& fields) {
    QString subject = subjectDn;
    subject.replace(QStringLiteral("\","), QStringLiteral(","));
    subject.replace(QStringLiteral("=\""), QStringLiteral("="));
    subject.replace(QStringLiteral("\\,"), QStringLiteral(","));

    readIdentifier<PersonalIdType>(subject,
                                   {{u"CMND:", PersonalIdType::Cmnd},
                                    {u"HC:", PersonalIdType::Hc},
                                    {u"CCCD:", PersonalIdType::Cmnd}},
                                   fields.personalIdType, fields.personalIdNumber);
    readIdentifier<OrganizationIdType>(
        subject, {{u"MST:", OrganizationIdType::Mst}, {u"MNS:", OrganizationIdType::Mns}},
        fields.organizationIdType, fields.organizationIdNumber);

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

    if (fields.personalIdNumber.isEmpty()) {
        fields.kind = ProfileKind::Enterprise;
    } else if (fields.organizationIdNumber.isEmpty()) {
        fields.kind = ProfileKind::Personal;
    } else {
        fields.kind = ProfileKind::Staff;
    }
}

}  // namespace SubjectName
