/*
 * Converts between the service's JSON and the gSOAP wire records, in both directions. Each record
 * type has a fields() overload that passes its members, with their element names, to a visitor:
 * FromJson fills them from a QJsonObject, ToJson collects them into one. The member's type selects
 * the visitor's operator(), and for nested records that operator leads back to fields(), so the
 * walk follows the shape of the data. A null pointer member corresponds to an absent key. What
 * FromJson allocates belongs to the caller's WireArena, so a response must not be used after its
 * arena is gone.
 */
#include "testbed/tokenws/WireJson.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QString>

namespace {

// The fields of each record, in wire order, written once and walked by both visitors below.

template <class V>
void fields(ns1__attribute& r, V& v) {
    // The names given here are the JSON keys. A member left out of its fields() overload is
    // dropped in both directions without any message.
    v("key", r.key);
    v("value", r.value);
}

template <class V>
void fields(ns1__certificationProperties& r, V& v) {
    v("attributes", r.attributes);
}

template <class V>
void fields(ns1__tmsUser& r, V& v) {
    v("fullName", r.fullName);
    v("id", r.id);
    v("username", r.username);
}

template <class V>
void fields(ns1__certificateRequest& r, V& v) {
    v("activationCode", r.activationCode);
    v("backupKeyEnabled", r.backupKeyEnabled);
    v("caName", r.caName);
    v("certType", r.certType);
    v("certificate", r.certificate);
    v("certificationId", r.certificationId);
    v("certificationProfileId", r.certificationProfileId);
    v("certificationProperties", r.certificationProperties);
    v("csr", r.csr);
    // The key has the same spelling as the member. FromJson never looks at keys it does not ask
    // for, so a scenario that spells this one differently has no effect.
    v("deleteOldCertficate", r.deleteOldCertficate);
    v("duration", r.duration);
    v("emailContract", r.emailContract);
    v("encryptionId", r.encryptionId);
    v("encryptionKey", r.encryptionKey);
    v("entityName", r.entityName);
    v("expirationContractDt", r.expirationContractDt);
    v("generateNewKeyPair", r.generateNewKeyPair);
    v("keyAlgorithm", r.keyAlgorithm);
    v("keysize", r.keysize);
    v("notification", r.notification);
    v("oldSerialNumber", r.oldSerialNumber);
    v("passCertificationId", r.passCertificationId);
    v("phoneContract", r.phoneContract);
    v("pkcs8PrivateKey", r.pkcs8PrivateKey);
    v("requestId", r.requestId);
    v("revokeOldCertificate", r.revokeOldCertificate);
    v("serialNumber", r.serialNumber);
    v("sessionId", r.sessionId);
    v("sigAlgorithm", r.sigAlgorithm);
    v("state", r.state);
    v("subjectDn", r.subjectDn);
    v("tokenSn", r.tokenSn);
    v("type", r.type);
    v("userCreateRequest", r.userCreateRequest);
}

template <class V>
void fields(ns1__tokenBehavior& r, V& v) {
    v("newSopin", r.newSopin);
    v("sopin", r.sopin);
    v("type", r.type);
    v("userpin", r.userpin);
}

template <class V>
void fields(ns1__customerInfo& r, V& v) {
    v("collectEnabled", r.collectEnabled);
    v("email", r.email);
    v("phone", r.phone);
    v("serialNumber", r.serialNumber);
}

template <class V>
void fields(ns1__requestUnlockObject& r, V& v) {
    v("email", r.email);
    v("phoneNumber", r.phoneNumber);
}

template <class V>
void fields(ns1__tokenInfo& r, V& v) {
    v("branchId", r.branchId);
    v("enableMenulink", r.enableMenulink);
    v("linkPushNotice", r.linkPushNotice);
    v("menulinkName", r.menulinkName);
    v("menulinkUrl", r.menulinkUrl);
    v("sopin", r.sopin);
    v("stickerBgrColor", r.stickerBgrColor);
    v("stickerContent", r.stickerContent);
    v("stickerTextColor", r.stickerTextColor);
    v("stickerUrl", r.stickerUrl);
    v("textPushNotice", r.textPushNotice);
    v("tokenId", r.tokenId);
    v("tokenSn", r.tokenSn);
    v("tokenState", r.tokenState);
    v("tokenVersion", r.tokenVersion);
    v("useLanguageVN", r.useLanguageVN);
}

template <class V>
void fields(ns1__certificationProfileDetail& r, V& v) {
    v("certificationProfileId", r.certificationProfileId);
    v("certificationProfileName", r.certificationProfileName);
    v("useForIssue", r.useForIssue);
}

// This type and the two after it have the same single member but are unrelated types, so each
// needs an overload of its own.
template <class V>
void fields(ns1__enterprise& r, V& v) {
    v("profiles", r.profiles);
}

template <class V>
void fields(ns1__personal& r, V& v) {
    v("profiles", r.profiles);
}

template <class V>
void fields(ns1__staff& r, V& v) {
    v("profiles", r.profiles);
}

template <class V>
void fields(ns1__certificationProfiles& r, V& v) {
    v("caName", r.caName);
    v("enterpriseProfile", r.enterpriseProfile);
    v("personalProfile", r.personalProfile);
    v("provinces", r.provinces);
    v("staffProfile", r.staffProfile);
    v("usedAsDefault", r.usedAsDefault);
}

template <class V>
void fields(ns1__certificationProfilesAndCAs& r, V& v) {
    v("certificationProfiles", r.certificationProfiles);
    // Both the enclosing response and the single profiles have a "provinces" key too. Each is read
    // from its own object, so a list given at one level does not reach the others.
    v("provinces", r.provinces);
}

template <class V>
void fields(ns1__tokenWSRequest& r, V& v) {
    v("authenticationCode", r.authenticationCode);
    v("certificateRequests", r.certificateRequests);
    v("customerInfo", r.customerInfo);
    v("otp", r.otp);
    v("requestUnlock", r.requestUnlock);
    v("tokenBehaviors", r.tokenBehaviors);
    v("tokenInfo", r.tokenInfo);
}

template <class V>
void fields(ns1__tokenWSResponse& r, V& v) {
    v("allowMultipleCertificatePerToken", r.allowMultipleCertificatePerToken);
    v("certificateRequests", r.certificateRequests);
    v("certificationProfiles", r.certificationProfiles);
    v("certificationProfilesAndCAs", r.certificationProfilesAndCAs);
    v("customerInfo", r.customerInfo);
    v("digitalCertification", r.digitalCertification);
    v("provinces", r.provinces);
    v("requireCustomerInfo", r.requireCustomerInfo);
    v("responseCode", r.responseCode);
    v("responseMessage", r.responseMessage);
    v("tmsUsers", r.tmsUsers);
    v("tokenBehaviors", r.tokenBehaviors);
    v("tokenInfo", r.tokenInfo);
}

// T and Z are copied into the text as they stand, so the time being formatted must already be in
// UTC. Zero seconds gives "1970-01-01T00:00:00Z".
const QString kDateTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ssZ");

QString key(const char* name) {
    return QString::fromLatin1(name);
}

// JSON to wire records; what they point to lives in the arena.
class FromJson {
public:
    FromJson(const QJsonObject& json, WireArena& arena) : json_(json), arena_(arena) {}

    // A key that is present always yields a string, even an empty one for "" or a JSON null; only
    // an absent key leaves the pointer alone. That is how a scenario tells an empty element from
    // an omitted one.
    void operator()(const char* name, std::string*& field) {
        if (json_.contains(key(name))) {
            field = text(json_.value(key(name)));
        }
    }
    // toInt() gives 0 for a value that is not a whole number, so the JSON text "12" in quotes
    // becomes 0, not 12.
    void operator()(const char* name, int*& field) {
        if (json_.contains(key(name))) {
            field = arena_.make<int>();
            *field = json_.value(key(name)).toInt();
        }
    }
    // For example, "1970-01-02T00:00:00Z" becomes 86400.
    void operator()(const char* name, time_t*& field) {
        if (json_.contains(key(name))) {
            field = arena_.make<time_t>();
            // The text ends in "Z": it names a UTC time, whatever zone the service runs in.
            *field = QDateTime::fromString(json_.value(key(name)).toString(), Qt::ISODate)
                         .toSecsSinceEpoch();
        }
    }
    // Plain bool and int members have no null to mark them as absent, so a missing key sets false
    // or 0, and ToJson writes them whatever their value.
    void operator()(const char* name, bool& field) { field = json_.value(key(name)).toBool(); }
    void operator()(const char* name, int& field) { field = json_.value(key(name)).toInt(); }
    // The wire struct only points at its bytes, so the decoded array goes into the arena beside it
    // and lives as long. The pointer is taken after the assignment, when the buffer is final.
    void operator()(const char* name, xsd__base64Binary*& field) {
        if (json_.contains(key(name))) {
            auto* bytes = arena_.make<QByteArray>();
            *bytes = QByteArray::fromBase64(json_.value(key(name)).toString().toLatin1());
            field = arena_.make<xsd__base64Binary>();
            field->__ptr = reinterpret_cast<unsigned char*>(bytes->data());
            field->__size = int(bytes->size());
        }
    }
    void operator()(const char* name, std::vector<std::string>& field) {
        for (const QJsonValue& item : json_.value(key(name)).toArray()) {
            field.push_back(item.toString().toStdString());
        }
    }
    // For the pointer types handled above, the plain overloads win over this template, which
    // leaves it the nested records. An empty object still makes a record; a null or any other
    // value that is not an object makes none.
    template <class Record>
    void operator()(const char* name, Record*& field) {
        if (json_.value(key(name)).isObject()) {
            field = arena_.make<Record>();
            fill(*field, json_.value(key(name)).toObject());
        }
    }
    template <class Record>
    void operator()(const char* name, std::vector<Record>& field) {
        for (const QJsonValue& item : json_.value(key(name)).toArray()) {
            // An item that is not an object still adds a record, filled as if from an empty
            // object, so the list keeps the length of the array.
            fill(field.emplace_back(), item.toObject());
        }
    }

    template <class Record>
    void fill(Record& record, const QJsonObject& json) {
        // The nested visitor keeps only a reference to json, which therefore has to live until
        // fill() returns. The arena is shared, so all levels of one answer have the same lifetime.
        FromJson inner(json, arena_);
        fields(record, inner);
    }

private:
    std::string* text(const QJsonValue& value) {
        auto* copy = arena_.make<std::string>();
        *copy = value.toString().toStdString();
        return copy;
    }

    const QJsonObject& json_;
    WireArena& arena_;
};

// Wire records to JSON.
class ToJson {
public:
    // An empty string is still inserted; only a null pointer leaves the key out, mirroring
    // FromJson.
    void operator()(const char* name, std::string* const& field) {
        if (field != nullptr) {
            json_.insert(key(name), QString::fromStdString(*field));
        }
    }
    void operator()(const char* name, int* const& field) {
        if (field != nullptr) {
            json_.insert(key(name), *field);
        }
    }
    void operator()(const char* name, time_t* const& field) {
        if (field != nullptr) {
            json_.insert(key(name),
                         QDateTime::fromSecsSinceEpoch(*field, Qt::UTC).toString(kDateTimeFormat));
        }
    }
    void operator()(const char* name, const bool& field) { json_.insert(key(name), field); }
    void operator()(const char* name, const int& field) { json_.insert(key(name), field); }
    void operator()(const char* name, xsd__base64Binary* const& field) {
        if (field != nullptr) {
            const QByteArray bytes(reinterpret_cast<const char*>(field->__ptr), field->__size);
            json_.insert(key(name), QString::fromLatin1(bytes.toBase64()));
        }
    }
    // The reference is non-const so that this overload matches as well as the vector template
    // below and wins as a plain function. With const the template would be chosen, and there is no
    // fields() for std::string.
    void operator()(const char* name, std::vector<std::string>& field) {
        if (!field.empty()) {
            QJsonArray items;
            for (const std::string& item : field) {
                items.append(QString::fromStdString(item));
            }
            json_.insert(key(name), items);
        }
    }
    template <class Record>
    void operator()(const char* name, Record* const& field) {
        if (field != nullptr) {
            json_.insert(key(name), toJson(*field));
        }
    }
    template <class Record>
    void operator()(const char* name, std::vector<Record>& field) {
        // An empty list and an absent one are the same on the wire record, so neither leaves a
        // key.
        if (!field.empty()) {
            QJsonArray items;
            for (Record& item : field) {
                items.append(toJson(item));
            }
            json_.insert(key(name), items);
        }
    }

    template <class Record>
    static QJsonObject toJson(Record& record) {
        // Each record gets a fresh visitor, so the keys of a nested record land in its own object.
        // QJsonObject sorts its keys, so the order of the calls does not show in the result.
        ToJson visitor;
        fields(record, visitor);
        return visitor.json_;
    }

private:
    QJsonObject json_;
};

}  // namespace

namespace WireJson {

ns1__tokenWSResponse* responseFromJson(const QJsonObject& json, WireArena& arena) {
    auto* response = arena.make<ns1__tokenWSResponse>();
    // The outer visitor only lends its arena here: fill() makes another visitor for the object it
    // is given.
    FromJson(json, arena).fill(*response, json);
    return response;
}

QJsonObject requestToJson(const ns1__tokenWSRequest& request) {
    // The visitor walks fields through non-const references; it only reads them here.
    return ToJson::toJson(const_cast<ns1__tokenWSRequest&>(request));
}

}  // namespace WireJson
