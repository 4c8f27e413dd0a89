#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The TokenWS records as plain values that callers fill and keep as long as they like. They mirror
// the wire records field by field (same names, same meaning): an optional element is a
// std::optional, empty when the element is absent; a required element is a plain value, written
// as false or 0 when not set; a list is a QList in wire order. The generated gSOAP classes
// (ns1__tokenWSRequest and the others) stay inside the client, because what they read dies with
// the call's context.
namespace TokenWs {

struct Attribute {
    std::optional<QString> key;
    std::optional<QString> value;
    bool operator==(const Attribute&) const = default;
};

struct CertificationProperties {
    QList<Attribute> attributes;
    bool operator==(const CertificationProperties&) const = default;
};

struct TmsUser {
    std::optional<QString> fullName;
    std::optional<int> id;
    std::optional<QString> username;
    bool operator==(const TmsUser&) const = default;
};

struct CertificateRequest {
    std::optional<QString> activationCode;
    bool backupKeyEnabled = false;
    std::optional<QString> caName;
    std::optional<QString> certType;
    std::optional<QString> certificate;
    std::optional<int> certificationId;
    std::optional<int> certificationProfileId;
    std::optional<CertificationProperties> certificationProperties;
    std::optional<QString> csr;
    bool deleteOldCertficate = false;  // the wire spells it so
    int duration = 0;
    std::optional<QString> emailContract;
    int encryptionId = 0;
    std::optional<QString> encryptionKey;
    std::optional<QString> entityName;
    std::optional<QDateTime> expirationContractDt;  // UTC on the wire, whole seconds
    bool generateNewKeyPair = false;
    std::optional<QString> keyAlgorithm;
    int keysize = 0;
    bool notification = false;
    std::optional<QString> oldSerialNumber;
    std::optional<int> passCertificationId;
    std::optional<QString> phoneContract;
    std::optional<QString> pkcs8PrivateKey;
    std::optional<int> requestId;
    bool revokeOldCertificate = false;
    std::optional<QString> serialNumber;
    std::optional<QString> sessionId;
    std::optional<QString> sigAlgorithm;
    std::optional<QString> state;
    std::optional<QString> subjectDn;
    std::optional<QString> tokenSn;
    std::optional<QString> type;
    std::optional<TmsUser> userCreateRequest;
    bool operator==(const CertificateRequest&) const = default;
};

struct TokenBehavior {
    std::optional<QString> newSopin;
    std::optional<QString> sopin;
    std::optional<QString> type;
    std::optional<QString> userpin;
    bool operator==(const TokenBehavior&) const = default;
};

struct CustomerInfo {
    bool collectEnabled = false;
    std::optional<QString> email;
    std::optional<QString> phone;
    std::optional<QString> serialNumber;
    bool operator==(const CustomerInfo&) const = default;
};

struct RequestUnlockObject {
    std::optional<QString> email;
    std::optional<QString> phoneNumber;
    bool operator==(const RequestUnlockObject&) const = default;
};

struct TokenInfo {
    std::optional<int> branchId;
    bool enableMenulink = false;
    std::optional<QString> linkPushNotice;
    std::optional<QString> menulinkName;
    std::optional<QString> menulinkUrl;
    std::optional<QString> sopin;
    std::optional<QString> stickerBgrColor;
    std::optional<QString> stickerContent;
    std::optional<QString> stickerTextColor;
    std::optional<QString> stickerUrl;
    std::optional<QString> textPushNotice;
    std::optional<int> tokenId;
    std::optional<QString> tokenSn;
    std::optional<QString> tokenState;
    std::optional<QString> tokenVersion;
    bool useLanguageVN = false;
    bool operator==(const TokenInfo&) const = default;
};

struct CertificationProfileDetail {
    std::optional<int> certificationProfileId;
    std::optional<QString> certificationProfileName;
    bool useForIssue = false;
    bool operator==(const CertificationProfileDetail&) const = default;
};

// The wire's ns1:enterprise, ns1:personal and ns1:staff: one list of profiles each.
struct ProfileGroup {
    QList<CertificationProfileDetail> profiles;
    bool operator==(const ProfileGroup&) const = default;
};

// One certification authority with its profiles.
struct CertificationProfiles {
    std::optional<QString> caName;
    std::optional<ProfileGroup> enterpriseProfile;
    std::optional<ProfileGroup> personalProfile;
    QStringList provinces;
    std::optional<ProfileGroup> staffProfile;
    bool usedAsDefault = false;
    bool operator==(const CertificationProfiles&) const = default;
};

struct CertificationProfilesAndCAs {
    QList<CertificationProfiles> certificationProfiles;
    QStringList provinces;
    bool operator==(const CertificationProfilesAndCAs&) const = default;
};

struct TokenWSRequest {
    std::optional<QString> authenticationCode;
    QList<CertificateRequest> certificateRequests;
    QList<CustomerInfo> customerInfo;
    std::optional<QString> otp;
    std::optional<RequestUnlockObject> requestUnlock;
    QList<TokenBehavior> tokenBehaviors;
    std::optional<TokenInfo> tokenInfo;
    bool operator==(const TokenWSRequest&) const = default;
};

struct TokenWSResponse {
    bool allowMultipleCertificatePerToken = false;
    QList<CertificateRequest> certificateRequests;
    std::optional<CertificationProfiles> certificationProfiles;
    std::optional<CertificationProfilesAndCAs> certificationProfilesAndCAs;
    QList<CustomerInfo> customerInfo;
    std::optional<QByteArray> digitalCertification;
    QStringList provinces;
    bool requireCustomerInfo = false;
    int responseCode = 0;
    std::optional<QString> responseMessage;
    QList<TmsUser> tmsUsers;
    QList<TokenBehavior> tokenBehaviors;
    std::optional<TokenInfo> tokenInfo;
    bool operator==(const TokenWSResponse&) const = default;
};

}  // namespace TokenWs
