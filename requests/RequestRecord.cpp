/*
 * Turns what the holder entered into the record sent to the service, guided by a table with one
 * row for each form and mode. A submission first finds its row with requestRule, then has
 * prepareRequest test and tidy the input and settle the subject, and last lets requestRecord fill
 * the fields that the row switches on. The same row must be passed to both steps, since the second
 * relies on what the first tested. Nothing here touches the token, the service or a widget.
 */
#include "requests/RequestRecord.h"

namespace {

// clang-format off
constexpr auto kWarning = MessageIcon::Warning;
// The values are matched to the members of RequestRule by position, and two swapped flags would
// still compile, so a new member needs its value at the same place in every row. New requests have
// rows only for Renewal and ChangeInformation; for other forms without pendingMode the lookup
// gives null and the submission ends without sending.
constexpr RequestRule kRules[] = {
    // form                            pending operation                             type            built  chosen pendProf contacts oldSer caName fields ownPin closes unreachable                          icon                 sent
    {RequestForm::Registration,      true,  ServiceOperation::SendCsr,            "ISSUE",        true,  false, true,  true,  false, false, true,  false, false, TextId::IssueServiceUnreachable,      kWarning,            std::nullopt},
    {RequestForm::Renewal,           false, ServiceOperation::RequestCertificate, "RENEWAL",      false, true,  false, false, true,  false, false, false, false, TextId::RenewalServiceUnreachable,    kWarning,            TextId::RenewalSent},
    {RequestForm::Renewal,           true,  ServiceOperation::SendCsr,            "RENEWAL",      false, false, true,  false, false, false, false, false, false, TextId::RenewalServiceUnreachable,    kWarning,            std::nullopt},
    {RequestForm::ReIssue,           true,  ServiceOperation::SendCsr,            "REISSUE",      true,  false, true,  true,  false, false, true,  false, false, TextId::IssueServiceUnreachable,      kWarning,            std::nullopt},
    {RequestForm::ChangeInformation, false, ServiceOperation::RequestCertificate, "CHANGE_INFO",  true,  false, false, false, true,  true,  true,  false, false, TextId::ChangeInfoServiceUnreachable, kWarning,            TextId::ChangeInfoSent},
    {RequestForm::ChangeInformation, true,  ServiceOperation::SendCsr,            "CHANGE_INFO",  true,  false, true,  false, true,  false, true,  false, false, TextId::ChangeInfoServiceUnreachable, kWarning,            std::nullopt},
    {RequestForm::Compensation,      true,  ServiceOperation::SendCsr,            "COMPENSATION", false, false, true,  false, true,  false, false, true,  true,  TextId::ServiceUnreachable,           MessageIcon::Error,  std::nullopt},
};
// clang-format on

bool requiredFieldsPresent(const SubjectFields& fields) {
    // Staff falls under both tests. A Personal subject needs name, province and personal number;
    // an Enterprise needs name, province, organisation and its number; Staff needs all five.
    const bool personalId = fields.kind != ProfileKind::Enterprise;
    const bool organisation = fields.kind != ProfileKind::Personal;
    return !fields.commonName.isEmpty() && !fields.province.isEmpty() &&
           (!personalId || !fields.personalIdNumber.isEmpty()) &&
           (!organisation ||
            (!fields.organization.isEmpty() && !fields.organizationIdNumber.isEmpty()));
}

bool beginsWithAsciiLetter(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    // Compared by range because only unaccented Latin letters count: "a1@" passes, while a first
    // character such as "é", a digit or a space does not.
    const char16_t first = text.front().unicode();
    return (first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z');
}

const char* kindWord(ProfileKind kind) {
    switch (kind) {
        case ProfileKind::Personal:
            return "PERSONAL";
        case ProfileKind::Staff:
            return "STAFF";
        case ProfileKind::Enterprise:
            // Enterprise leaves the switch for the return below it, which gives every path a
            // value.
            break;
    }
    return "ENTERPRISE";
}

}  // namespace

const RequestRule* requestRule(RequestForm form, bool pendingMode) {
    for (const RequestRule& rule : kRules) {
        if (rule.form == form && rule.pendingMode == pendingMode) {
            // Points into the constant table, so it stays valid for the whole run and the caller
            // must not free it.
            return &rule;
        }
    }
    return nullptr;
}

// The input is a copy of its own, so tidying it leaves the caller's state alone. On refusal the
// request is empty and the refusal names the text to show.
PreparedOrRefused prepareRequest(const RequestRule& rule, RequestInput input) {
    SubjectFields& subject = input.subject;
    // Renewal and Compensation rows skip this test, as their subject comes from the replaced
    // certificate and the fields may be empty.
    if (rule.readsFields && !requiredFieldsPresent(subject)) {
        return {std::nullopt, TextId::RequiredFieldEmpty};
    }
    // Spaces go before the subject is built, so that both forms of it carry the tidied numbers.
    subject.personalIdNumber = SubjectName::withoutSpaces(subject.personalIdNumber);
    subject.organizationIdNumber = SubjectName::withoutSpaces(subject.organizationIdNumber);
    subject.phone = SubjectName::withoutSpaces(subject.phone);
    if (rule.contacts) {
        // An empty e-mail is refused here too, having no first letter.
        if (!beginsWithAsciiLetter(input.emailContract)) {
            return {std::nullopt, TextId::EmailMustStartWithLetter};
        }
        input.phoneContract = SubjectName::withoutSpaces(input.phoneContract);
    }
    PreparedRequest prepared;
    if (rule.subjectBuilt) {
        prepared.encoderSubject = SubjectName::encoderForm(subject);
        prepared.serviceSubject = SubjectName::serviceForm(subject);
    } else {
        prepared.encoderSubject = input.certificateSubject;
        prepared.serviceSubject = input.certificateSubjectDn;
    }
    // This must come last: subject refers into input, and its values are gone once input has been
    // moved.
    prepared.input = std::move(input);
    // The text is only a filler here; callers test the request first and read the refusal when
    // there is none.
    return {std::move(prepared), TextId::RequiredFieldEmpty};
}

TokenWs::CertificateRequest requestRecord(const RequestRule& rule, const RequestState& state,
                                          const PreparedRequest& prepared, const QString& csr,
                                          const QString& sealedKey) {
    const RequestInput& input = prepared.input;
    TokenWs::CertificateRequest record;
    record.type = QString::fromLatin1(rule.type);
    record.certType = QString::fromLatin1(kindWord(input.subject.kind));
    record.subjectDn = prepared.serviceSubject;
    // With three profiles, positions 0 to 2 are accepted; -1, meaning none chosen, leaves the
    // profile id as the record was created.
    if (rule.chosenProfile && state.profileIndex >= 0 &&
        state.profileIndex < state.profiles.size()) {
        record.certificationProfileId = state.profiles[state.profileIndex].certificationProfileId;
    }
    // No row sets both profile flags, so this never overwrites a chosen profile. A new
    // ChangeInformation request sets neither and sends no profile id.
    if (rule.pendingProfile) {
        record.certificationProfileId = state.certificationProfileId;
    }
    // A new request has no id, session or signed request yet, and submitNew passes empty texts for
    // csr and sealedKey.
    if (rule.pendingMode) {
        record.requestId = state.requestId;
        record.sessionId = state.sessionId;
        record.csr = csr;
        // submitPending gives up when sealing yields nothing, so sealedKey holds text whenever
        // this branch is reached from there.
        if (state.backupKey) {
            record.pkcs8PrivateKey = sealedKey;
            record.encryptionKey = QString();
            record.encryptionId = 3;
        }
    }
    if (rule.contacts) {
        record.phoneContract = input.phoneContract;
        record.emailContract = input.emailContract;
    }
    // Tells the service which certificate is replaced; a pending Renewal leaves it out, although
    // its new request sent it.
    if (rule.oldSerial) {
        record.oldSerialNumber = input.oldSerialNumber;
    }
    if (rule.caName) {
        record.caName = input.caName;
    }
    return record;
}
