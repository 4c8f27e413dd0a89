/*
 * Turns a request record into the engine's generated structures for sending, and a received answer
 * back into plain records. Both directions walk the record tree from the top: the two public
 * functions call overloads for nested records, and those end in small helpers for texts, numbers
 * and times. On the wire side an optional value is a pointer, null when absent, so an empty text
 * and a missing one stay apart both ways. Written memory belongs to the soap context; read values
 * are copied, so the context may be cleaned up afterwards.
 */
#include "service/WireRecords.h"

namespace {

using namespace TokenWs;

// Writing: everything is allocated in the call's context and dies with it.

// UTF-8 of the text without unpaired surrogates, which are no characters at all.
std::string utf8WithoutLoneSurrogates(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A high surrogate counts only with a low one right after it, and ++i then takes both in
        // one pass. Of the units 0041 D83D DE00 D83D 0042, the pair at 1 and 2 is kept, the D83D
        // at 3 is dropped because 0042 follows it, and four units remain. The bounds test comes
        // first, so a high surrogate at the very end does not cause a read past the text.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            kept.append(c).append(text[++i]);
        } else if (!c.isSurrogate()) {
            kept.append(c);
        }
    }
    return kept.toStdString();
}

// Null stands for no value; an empty text still gets a string of its own, so it goes out as an
// empty element.
std::string* wireText(struct soap* soap, const std::optional<QString>& value) {
    if (!value) {
        return nullptr;
    }
    std::string* text = soap_new_xsd__string(soap);
    if (text != nullptr) {
        *text = utf8WithoutLoneSurrogates(*value);
    }
    return text;
}

// T has to be trivially copyable: soap_malloc returns raw memory, and the context frees it without
// running a destructor. Texts therefore go through wireText instead.
template <class T>
T* wireValue(struct soap* soap, const std::optional<T>& value) {
    if (!value) {
        return nullptr;
    }
    T* copy = static_cast<T*>(soap_malloc(soap, sizeof(T)));
    if (copy != nullptr) {
        *copy = *value;
    }
    return copy;
}

// The wire value is whole seconds since 1970 in UTC, so milliseconds are dropped and the zone of
// the QDateTime no longer matters: 07:00 at +07:00 and 00:00 UTC on the same day give the same
// number.
time_t* wireTime(struct soap* soap, const std::optional<QDateTime>& value) {
    return wireValue<time_t>(
        soap, value ? std::optional<time_t>(value->toSecsSinceEpoch()) : std::nullopt);
}

ns1__tmsUser* toWire(struct soap* soap, const TmsUser& user) {
    auto* wire = soap_new_ns1__tmsUser(soap);
    wire->fullName = wireText(soap, user.fullName);
    wire->id = wireValue(soap, user.id);
    wire->username = wireText(soap, user.username);
    return wire;
}

ns1__certificationProperties* toWire(struct soap* soap, const CertificationProperties& props) {
    auto* wire = soap_new_ns1__certificationProperties(soap);
    for (const Attribute& attribute : props.attributes) {
        // The reference points into the vector and holds only until the next emplace_back, so the
        // item is filled completely within its own pass.
        ns1__attribute& item = wire->attributes.emplace_back();
        item.key = wireText(soap, attribute.key);
        item.value = wireText(soap, attribute.value);
    }
    return wire;
}

// Fills a record the caller already has, because the requests sit by value in the outer request's
// vector; the overloads for records held by pointer allocate one and return it. Fields are matched
// by hand here and in plain() for the same type, so a new field has to be added to both or it is
// silently lost in one direction.
void toWire(struct soap* soap, const CertificateRequest& r, ns1__certificateRequest& w) {
    w.activationCode = wireText(soap, r.activationCode);
    // Flags and numbers that are not optional have no absent state: a default is copied just like
    // a chosen value.
    w.backupKeyEnabled = r.backupKeyEnabled;
    w.caName = wireText(soap, r.caName);
    w.certType = wireText(soap, r.certType);
    w.certificate = wireText(soap, r.certificate);
    w.certificationId = wireValue(soap, r.certificationId);
    w.certificationProfileId = wireValue(soap, r.certificationProfileId);
    // A missing record gives null, while a record without attributes gives a real one with an
    // empty list.
    w.certificationProperties =
        r.certificationProperties ? toWire(soap, *r.certificationProperties) : nullptr;
    w.csr = wireText(soap, r.csr);
    w.deleteOldCertficate = r.deleteOldCertficate;
    w.duration = r.duration;
    w.emailContract = wireText(soap, r.emailContract);
    w.encryptionId = r.encryptionId;
    w.encryptionKey = wireText(soap, r.encryptionKey);
    w.entityName = wireText(soap, r.entityName);
    w.expirationContractDt = wireTime(soap, r.expirationContractDt);
    w.generateNewKeyPair = r.generateNewKeyPair;
    w.keyAlgorithm = wireText(soap, r.keyAlgorithm);
    w.keysize = r.keysize;
    w.notification = r.notification;
    w.oldSerialNumber = wireText(soap, r.oldSerialNumber);
    w.passCertificationId = wireValue(soap, r.passCertificationId);
    w.phoneContract = wireText(soap, r.phoneContract);
    w.pkcs8PrivateKey = wireText(soap, r.pkcs8PrivateKey);
    w.requestId = wireValue(soap, r.requestId);
    w.revokeOldCertificate = r.revokeOldCertificate;
    w.serialNumber = wireText(soap, r.serialNumber);
    w.sessionId = wireText(soap, r.sessionId);
    w.sigAlgorithm = wireText(soap, r.sigAlgorithm);
    w.state = wireText(soap, r.state);
    w.subjectDn = wireText(soap, r.subjectDn);
    w.tokenSn = wireText(soap, r.tokenSn);
    w.type = wireText(soap, r.type);
    w.userCreateRequest = r.userCreateRequest ? toWire(soap, *r.userCreateRequest) : nullptr;
}

ns1__tokenInfo* toWire(struct soap* soap, const TokenInfo& info) {
    auto* w = soap_new_ns1__tokenInfo(soap);
    w->branchId = wireValue(soap, info.branchId);
    w->enableMenulink = info.enableMenulink;
    w->linkPushNotice = wireText(soap, info.linkPushNotice);
    w->menulinkName = wireText(soap, info.menulinkName);
    w->menulinkUrl = wireText(soap, info.menulinkUrl);
    w->sopin = wireText(soap, info.sopin);
    w->stickerBgrColor = wireText(soap, info.stickerBgrColor);
    w->stickerContent = wireText(soap, info.stickerContent);
    w->stickerTextColor = wireText(soap, info.stickerTextColor);
    w->stickerUrl = wireText(soap, info.stickerUrl);
    w->textPushNotice = wireText(soap, info.textPushNotice);
    w->tokenId = wireValue(soap, info.tokenId);
    w->tokenSn = wireText(soap, info.tokenSn);
    w->tokenState = wireText(soap, info.tokenState);
    w->tokenVersion = wireText(soap, info.tokenVersion);
    w->useLanguageVN = info.useLanguageVN;
    return w;
}

// Reading: copies out of the context, so the result outlives the call.

std::optional<QString> plainText(const std::string* text) {
    // Only null means absent: a pointer to an empty string gives a QString that is present and
    // empty.
    if (text == nullptr) {
        return std::nullopt;
    }
    return QString::fromStdString(*text);
}

// Copies the value, not the pointer, whose target ends with the context. An id of 0 stays a
// present value.
template <class T>
std::optional<T> plainValue(const T* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    return *value;
}

QStringList plainTexts(const std::vector<std::string>& texts) {
    QStringList list;
    list.reserve(qsizetype(texts.size()));
    for (const std::string& text : texts) {
        list.append(QString::fromStdString(text));
    }
    return list;
}

TmsUser plain(const ns1__tmsUser& w) {
    return {plainText(w.fullName), plainValue(w.id), plainText(w.username)};
}

CertificationProperties plain(const ns1__certificationProperties& w) {
    CertificationProperties props;
    for (const ns1__attribute& attribute : w.attributes) {
        props.attributes.append({plainText(attribute.key), plainText(attribute.value)});
    }
    return props;
}

CertificateRequest plain(const ns1__certificateRequest& w) {
    CertificateRequest r;
    r.activationCode = plainText(w.activationCode);
    r.backupKeyEnabled = w.backupKeyEnabled;
    r.caName = plainText(w.caName);
    r.certType = plainText(w.certType);
    r.certificate = plainText(w.certificate);
    r.certificationId = plainValue(w.certificationId);
    r.certificationProfileId = plainValue(w.certificationProfileId);
    if (w.certificationProperties != nullptr) {
        r.certificationProperties = plain(*w.certificationProperties);
    }
    r.csr = plainText(w.csr);
    r.deleteOldCertficate = w.deleteOldCertficate;
    r.duration = w.duration;
    r.emailContract = plainText(w.emailContract);
    r.encryptionId = w.encryptionId;
    r.encryptionKey = plainText(w.encryptionKey);
    r.entityName = plainText(w.entityName);
    if (w.expirationContractDt != nullptr) {
        // UTC is named because Qt would otherwise build a local time. A wire value of 86400 reads
        // as 1970-01-02 00:00 UTC on every machine, and a pointer to 0 is still a date; only null
        // leaves the field unset.
        r.expirationContractDt = QDateTime::fromSecsSinceEpoch(*w.expirationContractDt, Qt::UTC);
    }
    r.generateNewKeyPair = w.generateNewKeyPair;
    r.keyAlgorithm = plainText(w.keyAlgorithm);
    r.keysize = w.keysize;
    r.notification = w.notification;
    r.oldSerialNumber = plainText(w.oldSerialNumber);
    r.passCertificationId = plainValue(w.passCertificationId);
    r.phoneContract = plainText(w.phoneContract);
    r.pkcs8PrivateKey = plainText(w.pkcs8PrivateKey);
    r.requestId = plainValue(w.requestId);
    r.revokeOldCertificate = w.revokeOldCertificate;
    r.serialNumber = plainText(w.serialNumber);
    r.sessionId = plainText(w.sessionId);
    r.sigAlgorithm = plainText(w.sigAlgorithm);
    r.state = plainText(w.state);
    r.subjectDn = plainText(w.subjectDn);
    r.tokenSn = plainText(w.tokenSn);
    r.type = plainText(w.type);
    if (w.userCreateRequest != nullptr) {
        r.userCreateRequest = plain(*w.userCreateRequest);
    }
    return r;
}

TokenBehavior plain(const ns1__tokenBehavior& w) {
    // Filled by position: all four values are texts, so a changed member order in TokenBehavior
    // would still compile and put them into the wrong fields.
    return {plainText(w.newSopin), plainText(w.sopin), plainText(w.type), plainText(w.userpin)};
}

CustomerInfo plain(const ns1__customerInfo& w) {
    return {w.collectEnabled, plainText(w.email), plainText(w.phone), plainText(w.serialNumber)};
}

TokenInfo plain(const ns1__tokenInfo& w) {
    TokenInfo info;
    info.branchId = plainValue(w.branchId);
    info.enableMenulink = w.enableMenulink;
    info.linkPushNotice = plainText(w.linkPushNotice);
    info.menulinkName = plainText(w.menulinkName);
    info.menulinkUrl = plainText(w.menulinkUrl);
    info.sopin = plainText(w.sopin);
    info.stickerBgrColor = plainText(w.stickerBgrColor);
    info.stickerContent = plainText(w.stickerContent);
    info.stickerTextColor = plainText(w.stickerTextColor);
    info.stickerUrl = plainText(w.stickerUrl);
    info.textPushNotice = plainText(w.textPushNotice);
    info.tokenId = plainValue(w.tokenId);
    info.tokenSn = plainText(w.tokenSn);
    info.tokenState = plainText(w.tokenState);
    info.tokenVersion = plainText(w.tokenVersion);
    info.useLanguageVN = w.useLanguageVN;
    return info;
}

// Accepts any generated group type whose profiles are ns1__certificationProfileDetail, so the
// enterprise, personal and staff groups share one reader. A group without profiles gives a
// present, empty ProfileGroup, unlike a missing group.
template <class Group>
std::optional<ProfileGroup> plainGroup(const Group* w) {
    if (w == nullptr) {
        return std::nullopt;
    }
    ProfileGroup group;
    for (const ns1__certificationProfileDetail& d : w->profiles) {
        group.profiles.append({plainValue(d.certificationProfileId),
                               plainText(d.certificationProfileName), d.useForIssue});
    }
    return group;
}

CertificationProfiles plain(const ns1__certificationProfiles& w) {
    CertificationProfiles authority;
    authority.caName = plainText(w.caName);
    authority.enterpriseProfile = plainGroup(w.enterpriseProfile);
    authority.personalProfile = plainGroup(w.personalProfile);
    authority.provinces = plainTexts(w.provinces);
    authority.staffProfile = plainGroup(w.staffProfile);
    authority.usedAsDefault = w.usedAsDefault;
    return authority;
}

CertificationProfilesAndCAs plain(const ns1__certificationProfilesAndCAs& w) {
    CertificationProfilesAndCAs catalogue;
    for (const ns1__certificationProfiles& authority : w.certificationProfiles) {
        catalogue.certificationProfiles.append(plain(authority));
    }
    // The catalogue has a province list of its own, separate from the one each authority carries.
    catalogue.provinces = plainTexts(w.provinces);
    return catalogue;
}

// The caller names Plain, which cannot be deduced from the arguments; Wire follows from the
// vector. The call to plain() finds the overloads declared above this point, and
// argument-dependent lookup does not reach into the unnamed namespace, so a new overload used here
// has to stand before this template.
template <class Plain, class Wire>
QList<Plain> plainList(const std::vector<Wire>& items) {
    QList<Plain> list;
    list.reserve(qsizetype(items.size()));
    for (const Wire& item : items) {
        list.append(plain(item));
    }
    return list;
}

}  // namespace

namespace WireRecords {

ns1__tokenWSRequest* toWire(struct soap* soap, const TokenWSRequest& request) {
    auto* w = soap_new_ns1__tokenWSRequest(soap);
    w->authenticationCode = wireText(soap, request.authenticationCode);
    // Sized once up front, so each request is filled in place at its own index: two requests give
    // elements 0 and 1. The leading "::" in the call is needed because the function being defined
    // here hides the overloads of the unnamed namespace.
    w->certificateRequests.resize(size_t(request.certificateRequests.size()));
    for (qsizetype i = 0; i < request.certificateRequests.size(); ++i) {
        ::toWire(soap, request.certificateRequests[i], w->certificateRequests[size_t(i)]);
    }
    for (const CustomerInfo& info : request.customerInfo) {
        ns1__customerInfo& item = w->customerInfo.emplace_back();
        item.collectEnabled = info.collectEnabled;
        item.email = wireText(soap, info.email);
        item.phone = wireText(soap, info.phone);
        item.serialNumber = wireText(soap, info.serialNumber);
    }
    w->otp = wireText(soap, request.otp);
    if (request.requestUnlock) {
        w->requestUnlock = soap_new_ns1__requestUnlockObject(soap);
        w->requestUnlock->email = wireText(soap, request.requestUnlock->email);
        w->requestUnlock->phoneNumber = wireText(soap, request.requestUnlock->phoneNumber);
    }
    for (const TokenBehavior& behavior : request.tokenBehaviors) {
        ns1__tokenBehavior& item = w->tokenBehaviors.emplace_back();
        item.newSopin = wireText(soap, behavior.newSopin);
        item.sopin = wireText(soap, behavior.sopin);
        item.type = wireText(soap, behavior.type);
        item.userpin = wireText(soap, behavior.userpin);
    }
    w->tokenInfo = request.tokenInfo ? ::toWire(soap, *request.tokenInfo) : nullptr;
    return w;
}

std::optional<TokenWSResponse> fromWire(const ns1__tokenWSResponse& w) {
    // Checked before anything is copied, so the dereference of responseCode further down holds and
    // no half-filled record is returned.
    if (w.responseCode == nullptr) {
        return std::nullopt;
    }
    TokenWSResponse r;
    r.allowMultipleCertificatePerToken = w.allowMultipleCertificatePerToken;
    // Lists have no absent state: a list the answer leaves out and an empty one both end up empty.
    r.certificateRequests = plainList<CertificateRequest>(w.certificateRequests);
    if (w.certificationProfiles != nullptr) {
        r.certificationProfiles = plain(*w.certificationProfiles);
    }
    if (w.certificationProfilesAndCAs != nullptr) {
        r.certificationProfilesAndCAs = plain(*w.certificationProfilesAndCAs);
    }
    r.customerInfo = plainList<CustomerInfo>(w.customerInfo);
    if (w.digitalCertification != nullptr) {
        const xsd__base64Binary& document = *w.digitalCertification;
        // The size is passed along, so zero bytes inside the document are kept, and this
        // QByteArray constructor copies the bytes out of the context's memory. An element that is
        // present but holds no data gives an empty array, and its pointer is not read.
        r.digitalCertification =
            document.__ptr != nullptr && document.__size > 0
                ? QByteArray(reinterpret_cast<const char*>(document.__ptr), document.__size)
                : QByteArray();
    }
    r.provinces = plainTexts(w.provinces);
    r.requireCustomerInfo = w.requireCustomerInfo;
    r.responseCode = *w.responseCode;
    r.responseMessage = plainText(w.responseMessage);
    r.tmsUsers = plainList<TmsUser>(w.tmsUsers);
    r.tokenBehaviors = plainList<TokenBehavior>(w.tokenBehaviors);
    if (w.tokenInfo != nullptr) {
        r.tokenInfo = plain(*w.tokenInfo);
    }
    return r;
}

}  // namespace WireRecords
