// clang-format off
// (soapcpp2 reads the "//gsoap" directives only as they are written here.)
//
// TokenWS interface for soapcpp2: the records and the operations the client calls, and from the
// same file the reference service's server classes.
//
// The service namespace is a deployment setting, so the namespace written here is a placeholder:
// the client and the reference service install a namespace table with the real value at run time
// and set the SOAPAction of every call from the same value.
//
// Members are declared in wire order (alphabetical). A pointer member with occurrence 0 is an
// optional element, left out when null; a plain member with occurrence 1 is always written.

//gsoap ns1 service name:        TokenWS
//gsoap ns1 service namespace:   http://tokenws.placeholder.invalid/
//gsoap ns1 service style:       document
//gsoap ns1 service encoding:    literal
//gsoap ns1 schema namespace:    http://tokenws.placeholder.invalid/
//gsoap ns1 schema elementForm:  unqualified
//gsoap ns1 schema attributeForm: unqualified

#import "stlvector.h"

// Text values and date-times get our own serialisers (WireText.cpp): line breaks must go out as
// character references, which the engine's writer does for CR only, and answers are read strictly
// where the engine's readers would guess (unknown references, invalid UTF-8, month 13).
extern typedef std::string xsd__string;
extern typedef time_t xsd__dateTime;

class xsd__base64Binary {
    unsigned char *__ptr;
    int __size;
};

class ns1__attribute {
    xsd__string *key 0;
    xsd__string *value 0;
};

class ns1__certificationProperties {
    std::vector<ns1__attribute> attributes 0;
};

class ns1__tmsUser {
    xsd__string *fullName 0;
    int *id 0;
    xsd__string *username 0;
};

class ns1__certificateRequest {
    xsd__string *activationCode 0;
    bool backupKeyEnabled 1;
    xsd__string *caName 0;
    xsd__string *certType 0;
    xsd__string *certificate 0;
    int *certificationId 0;
    int *certificationProfileId 0;
    ns1__certificationProperties *certificationProperties 0;
    xsd__string *csr 0;
    bool deleteOldCertficate 1;
    int duration 1;
    xsd__string *emailContract 0;
    int encryptionId 1;
    xsd__string *encryptionKey 0;
    xsd__string *entityName 0;
    xsd__dateTime *expirationContractDt 0;
    bool generateNewKeyPair 1;
    xsd__string *keyAlgorithm 0;
    int keysize 1;
    bool notification 1;
    xsd__string *oldSerialNumber 0;
    int *passCertificationId 0;
    xsd__string *phoneContract 0;
    xsd__string *pkcs8PrivateKey 0;
    int *requestId 0;
    bool revokeOldCertificate 1;
    xsd__string *serialNumber 0;
    xsd__string *sessionId 0;
    xsd__string *sigAlgorithm 0;
    xsd__string *state 0;
    xsd__string *subjectDn 0;
    xsd__string *tokenSn 0;
    xsd__string *type 0;
    ns1__tmsUser *userCreateRequest 0;
};

class ns1__tokenBehavior {
    xsd__string *newSopin 0;
    xsd__string *sopin 0;
    xsd__string *type 0;
    xsd__string *userpin 0;
};

class ns1__customerInfo {
    bool collectEnabled 1;
    xsd__string *email 0;
    xsd__string *phone 0;
    xsd__string *serialNumber 0;
};

class ns1__requestUnlockObject {
    xsd__string *email 0;
    xsd__string *phoneNumber 0;
};

class ns1__tokenInfo {
    int *branchId 0;
    bool enableMenulink 1;
    xsd__string *linkPushNotice 0;
    xsd__string *menulinkName 0;
    xsd__string *menulinkUrl 0;
    xsd__string *sopin 0;
    xsd__string *stickerBgrColor 0;
    xsd__string *stickerContent 0;
    xsd__string *stickerTextColor 0;
    xsd__string *stickerUrl 0;
    xsd__string *textPushNotice 0;
    int *tokenId 0;
    xsd__string *tokenSn 0;
    xsd__string *tokenState 0;
    xsd__string *tokenVersion 0;
    bool useLanguageVN 1;
};

class ns1__certificationProfileDetail {
    int *certificationProfileId 0;
    xsd__string *certificationProfileName 0;
    bool useForIssue 1;
};

class ns1__enterprise {
    std::vector<ns1__certificationProfileDetail> profiles 0;
};

class ns1__personal {
    std::vector<ns1__certificationProfileDetail> profiles 0;
};

class ns1__staff {
    std::vector<ns1__certificationProfileDetail> profiles 0;
};

class ns1__certificationProfiles {
    xsd__string *caName 0;
    ns1__enterprise *enterpriseProfile 0;
    ns1__personal *personalProfile 0;
    std::vector<xsd__string> provinces 0;
    ns1__staff *staffProfile 0;
    bool usedAsDefault 1;
};

class ns1__certificationProfilesAndCAs {
    std::vector<ns1__certificationProfiles> certificationProfiles 0;
    std::vector<xsd__string> provinces 0;
};

class ns1__tokenWSRequest {
    xsd__string *authenticationCode 0;
    std::vector<ns1__certificateRequest> certificateRequests 0;
    std::vector<ns1__customerInfo> customerInfo 0;
    xsd__string *otp 0;
    ns1__requestUnlockObject *requestUnlock 0;
    std::vector<ns1__tokenBehavior> tokenBehaviors 0;
    ns1__tokenInfo *tokenInfo 0;
};

class ns1__tokenWSResponse {
    bool allowMultipleCertificatePerToken 1;
    std::vector<ns1__certificateRequest> certificateRequests 0;
    ns1__certificationProfiles *certificationProfiles 0;
    ns1__certificationProfilesAndCAs *certificationProfilesAndCAs 0;
    std::vector<ns1__customerInfo> customerInfo 0;
    xsd__base64Binary *digitalCertification 0;
    std::vector<xsd__string> provinces 0;
    bool requireCustomerInfo 1;
    // Required, but a pointer so that the client can tell an answer that leaves it out.
    int *responseCode 1;
    xsd__string *responseMessage 0;
    std::vector<ns1__tmsUser> tmsUsers 0;
    std::vector<ns1__tokenBehavior> tokenBehaviors 0;
    ns1__tokenInfo *tokenInfo 0;
};

// One request wrapper and one response wrapper per operation: the body element is named after
// the operation, its child is "tokenWSRequest"; the answer's child is "return".
class ns1__getTokenInfo { ns1__tokenWSRequest *tokenWSRequest 0; };
class ns1__getTokenInfoResponse { ns1__tokenWSResponse *return_ 0; };
class ns1__setStatusInfo { ns1__tokenWSRequest *tokenWSRequest 0; };
class ns1__setStatusInfoResponse { ns1__tokenWSResponse *return_ 0; };
class ns1__getRequest { ns1__tokenWSRequest *tokenWSRequest 0; };
class ns1__getRequestResponse { ns1__tokenWSResponse *return_ 0; };
class ns1__getCertificationProfilesAndCAs { ns1__tokenWSRequest *tokenWSRequest 0; };
class ns1__getCertificationProfilesAndCAsResponse { ns1__tokenWSResponse *return_ 0; };
class ns1__sendCsr { ns1__tokenWSRequest *tokenWSRequest 0; };
class ns1__sendCsrResponse { ns1__tokenWSResponse *return_ 0; };
class ns1__requestCertificate { ns1__tokenWSRequest *tokenWSRequest 0; };
class ns1__requestCertificateResponse { ns1__tokenWSResponse *return_ 0; };
class ns1__requestUnlock { ns1__tokenWSRequest *tokenWSRequest 0; };
class ns1__requestUnlockResponse { ns1__tokenWSResponse *return_ 0; };
class ns1__getCustomerInfo { ns1__tokenWSRequest *tokenWSRequest 0; };
class ns1__getCustomerInfoResponse { ns1__tokenWSResponse *return_ 0; };
class ns1__setCustomerInfo { ns1__tokenWSRequest *tokenWSRequest 0; };
class ns1__setCustomerInfoResponse { ns1__tokenWSResponse *return_ 0; };
class ns1__getDigitalCertification { ns1__tokenWSRequest *tokenWSRequest 0; };
class ns1__getDigitalCertificationResponse { ns1__tokenWSResponse *return_ 0; };

//gsoap ns1 service method-action: getTokenInfo "http://tokenws.placeholder.invalid/TokenWS/getTokenInfoRequest"
int __ns1__getTokenInfo(ns1__getTokenInfo *ns1__getTokenInfo_, ns1__getTokenInfoResponse &ns1__getTokenInfoResponse_);
//gsoap ns1 service method-action: setStatusInfo "http://tokenws.placeholder.invalid/TokenWS/setStatusInfoRequest"
int __ns1__setStatusInfo(ns1__setStatusInfo *ns1__setStatusInfo_, ns1__setStatusInfoResponse &ns1__setStatusInfoResponse_);
//gsoap ns1 service method-action: getRequest "http://tokenws.placeholder.invalid/TokenWS/getRequestRequest"
int __ns1__getRequest(ns1__getRequest *ns1__getRequest_, ns1__getRequestResponse &ns1__getRequestResponse_);
//gsoap ns1 service method-action: getCertificationProfilesAndCAs "http://tokenws.placeholder.invalid/TokenWS/getCertificationProfilesAndCAsRequest"
int __ns1__getCertificationProfilesAndCAs(ns1__getCertificationProfilesAndCAs *ns1__getCertificationProfilesAndCAs_, ns1__getCertificationProfilesAndCAsResponse &ns1__getCertificationProfilesAndCAsResponse_);
//gsoap ns1 service method-action: sendCsr "http://tokenws.placeholder.invalid/TokenWS/sendCsrRequest"
int __ns1__sendCsr(ns1__sendCsr *ns1__sendCsr_, ns1__sendCsrResponse &ns1__sendCsrResponse_);
//gsoap ns1 service method-action: requestCertificate "http://tokenws.placeholder.invalid/TokenWS/requestCertificateRequest"
int __ns1__requestCertificate(ns1__requestCertificate *ns1__requestCertificate_, ns1__requestCertificateResponse &ns1__requestCertificateResponse_);
//gsoap ns1 service method-action: requestUnlock "http://tokenws.placeholder.invalid/TokenWS/requestUnlockRequest"
int __ns1__requestUnlock(ns1__requestUnlock *ns1__requestUnlock_, ns1__requestUnlockResponse &ns1__requestUnlockResponse_);
//gsoap ns1 service method-action: getCustomerInfo "http://tokenws.placeholder.invalid/TokenWS/getCustomerInfoRequest"
int __ns1__getCustomerInfo(ns1__getCustomerInfo *ns1__getCustomerInfo_, ns1__getCustomerInfoResponse &ns1__getCustomerInfoResponse_);
//gsoap ns1 service method-action: setCustomerInfo "http://tokenws.placeholder.invalid/TokenWS/setCustomerInfoRequest"
int __ns1__setCustomerInfo(ns1__setCustomerInfo *ns1__setCustomerInfo_, ns1__setCustomerInfoResponse &ns1__setCustomerInfoResponse_);
//gsoap ns1 service method-action: getDigitalCertification "http://tokenws.placeholder.invalid/TokenWS/getDigitalCertificationRequest"
int __ns1__getDigitalCertification(ns1__getDigitalCertification *ns1__getDigitalCertification_, ns1__getDigitalCertificationResponse &ns1__getDigitalCertificationResponse_);
