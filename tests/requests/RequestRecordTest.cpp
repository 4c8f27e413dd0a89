/*
 * Checks, with no token and no service, how a request record is put together and how the holder's
 * input is prepared for it. Two builders supply more values than any one form sends, so a field
 * missing from a record was left out by the rule and not for want of data. The rule comes from
 * requestRule for a form and a mode, and is then handed to requestRecord or prepareRequest. The
 * later tests give prepareRequest raw input and look at either the refusal or the tidied copy.
 */
#include "requests/RequestRecord.h"

#include <gtest/gtest.h>

namespace {

RequestState stateWithEverything(RequestForm form, bool pendingMode, bool backupKey) {
    RequestState state;
    state.form = form;
    state.pendingMode = pendingMode;
    // Index 1 picks profile 12, and certificationProfileId is 21, so the id found in a record
    // shows which of the two sources it was taken from.
    state.profiles = {{11, QStringLiteral("one")}, {12, QStringLiteral("two")}};
    state.profileIndex = 1;
    state.requestId = 7;
    state.sessionId = QStringLiteral("s7");
    state.certificationProfileId = 21;
    state.keySize = 2048;
    state.backupKey = backupKey;
    return state;
}

// prepareRequest is not run for these values: serviceSubject is set by hand and is expected to
// reach the record's subjectDn unchanged.
PreparedRequest preparedWithEverything() {
    PreparedRequest prepared;
    prepared.input.subject.kind = ProfileKind::Staff;
    prepared.input.phoneContract = QStringLiteral("0900");
    prepared.input.emailContract = QStringLiteral("a@example.test");
    prepared.input.oldSerialNumber = QStringLiteral("0A1B");
    prepared.input.caName = QStringLiteral("Test CA");
    prepared.serviceSubject = QStringLiteral("CN=A, C=VN");
    return prepared;
}

// Which fields each form sends in each mode; "-" is absent.
struct RecordCase {
    RequestForm form;
    bool pendingMode;
    const char* type;
    int profileId;  // 0: absent
    // Covers requestId, sessionId, csr, pkcs8PrivateKey and encryptionKey together, and whether
    // encryptionId is 3 or 0.
    bool pendingFields;
    bool contacts;
    bool oldSerial;
    bool caName;
};

TEST(RequestRecord, EachFormAndModeSendsItsOwnFields) {
    // Pending rows expect profile 21, the new renewal expects 12 from the profile list, and the
    // new change of information expects none. Registration and ReIssue have no row for new mode,
    // because requestRule gives null for them, as checked after the loop.
    const RecordCase cases[] = {
        {RequestForm::Registration, true, "ISSUE", 21, true, true, false, false},
        {RequestForm::Renewal, false, "RENEWAL", 12, false, false, true, false},
        {RequestForm::Renewal, true, "RENEWAL", 21, true, false, false, false},
        {RequestForm::ReIssue, true, "REISSUE", 21, true, true, false, false},
        {RequestForm::ChangeInformation, false, "CHANGE_INFO", 0, false, false, true, true},
        {RequestForm::ChangeInformation, true, "CHANGE_INFO", 21, true, false, true, false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.type + std::string(c.pendingMode ? " pending" : " new"));
        const RequestRule* rule = requestRule(c.form, c.pendingMode);
        // An assertion rather than an expectation, since the rule is dereferenced on the next
        // lines.
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->operation,
                  c.pendingMode ? ServiceOperation::SendCsr : ServiceOperation::RequestCertificate);
        // A CSR and a sealed key are passed in new mode too, so the rule has to drop them there.
        const TokenWs::CertificateRequest record = requestRecord(
            *rule, stateWithEverything(c.form, c.pendingMode, true), preparedWithEverything(),
            QStringLiteral("CSR"), QStringLiteral("SEALED"));
        EXPECT_EQ(record.type, QString::fromLatin1(c.type));
        EXPECT_EQ(record.certType, QStringLiteral("STAFF"));
        EXPECT_EQ(record.subjectDn, QStringLiteral("CN=A, C=VN"));
        EXPECT_EQ(record.certificationProfileId,
                  c.profileId == 0 ? std::nullopt : std::optional<int>(c.profileId));
        EXPECT_EQ(record.requestId.has_value(), c.pendingFields);
        EXPECT_EQ(record.sessionId.has_value(), c.pendingFields);
        EXPECT_EQ(record.csr.has_value(), c.pendingFields);
        EXPECT_EQ(record.pkcs8PrivateKey.has_value(), c.pendingFields);
        EXPECT_EQ(record.encryptionKey.has_value(), c.pendingFields);
        EXPECT_EQ(record.encryptionId, c.pendingFields ? 3 : 0);
        EXPECT_EQ(record.phoneContract.has_value(), c.contacts);
        EXPECT_EQ(record.emailContract.has_value(), c.contacts);
        EXPECT_EQ(record.oldSerialNumber.has_value(), c.oldSerial);
        EXPECT_EQ(record.caName.has_value(), c.caName);
        // The state asks for a backup key, yet this flag stays false in the record; only the
        // sealed key fields show the escrow.
        EXPECT_FALSE(record.backupKeyEnabled);
        EXPECT_FALSE(record.generateNewKeyPair);
    }
    EXPECT_EQ(requestRule(RequestForm::Registration, false), nullptr);
    EXPECT_EQ(requestRule(RequestForm::ReIssue, false), nullptr);
}

TEST(RequestRecord, EscrowFieldsOnlyWithAnEscrowedKey) {
    const RequestRule& rule = *requestRule(RequestForm::Registration, true);
    // The same form and mode gave encryptionId 3 above. With backupKey false and an empty sealed
    // text, both key fields must be absent, not present and empty, and the id falls back to 0.
    const TokenWs::CertificateRequest record =
        requestRecord(rule, stateWithEverything(RequestForm::Registration, true, false),
                      preparedWithEverything(), QStringLiteral("CSR"), QString());
    EXPECT_FALSE(record.pkcs8PrivateKey.has_value());
    EXPECT_FALSE(record.encryptionKey.has_value());
    EXPECT_EQ(record.encryptionId, 0);
}

// The holder's values as the kind needs them; spaces leave identifiers and phones only.
TEST(RequestRecord, PreparationRefusesMissingValuesAndTidiesTheRest) {
    struct Case {
        ProfileKind kind;
        // A pointer to member, so one loop can fill the whole subject and then clear just the
        // field its row names.
        QString SubjectFields::*emptied;  // the field left empty
        bool refused;
    };
    const Case cases[] = {
        {ProfileKind::Personal, &SubjectFields::commonName, true},
        {ProfileKind::Personal, &SubjectFields::personalIdNumber, true},
        {ProfileKind::Personal, &SubjectFields::organization, false},
        {ProfileKind::Personal, &SubjectFields::province, true},
        {ProfileKind::Enterprise, &SubjectFields::personalIdNumber, false},
        {ProfileKind::Enterprise, &SubjectFields::organization, true},
        {ProfileKind::Enterprise, &SubjectFields::organizationIdNumber, true},
        {ProfileKind::Staff, &SubjectFields::personalIdNumber, true},
        {ProfileKind::Staff, &SubjectFields::organization, true},
        {ProfileKind::Staff, &SubjectFields::organizationIdNumber, true},
        {ProfileKind::Staff, &SubjectFields::title, false},
    };
    const RequestRule& rule = *requestRule(RequestForm::Registration, true);
    for (const Case& c : cases) {
        // The row's index in the table, which identifies the failing case.
        SCOPED_TRACE(&c - cases);
        RequestInput input;
        SubjectFields& s = input.subject;
        s.kind = c.kind;
        // The leading and the double space must survive: names are kept as typed, while the spaces
        // in the numbers below are taken out.
        s.commonName = QStringLiteral(" Nguyễn  An");
        s.personalIdNumber = QStringLiteral("012 345 678");
        s.organization = QStringLiteral("Org");
        s.organizationIdNumber = QStringLiteral("0101 234");
        s.title = QStringLiteral("Head");
        s.phone = QStringLiteral("09 00");
        s.province = QStringLiteral("Hà Nội");
        input.emailContract = QStringLiteral("a@example.test");
        input.phoneContract = QStringLiteral("09 11");
        (s.*c.emptied).clear();

        const PreparedOrRefused prepared = prepareRequest(rule, input);
        // Stops the test on a mismatch, so the request is not dereferenced further down when there
        // is none.
        ASSERT_EQ(!prepared.request, c.refused);
        if (c.refused) {
            EXPECT_EQ(prepared.refusal, TextId::RequiredFieldEmpty);
            continue;
        }
        const RequestInput& tidy = prepared.request->input;
        EXPECT_EQ(tidy.subject.commonName, QStringLiteral(" Nguyễn  An"));
        EXPECT_EQ(tidy.subject.phone, QStringLiteral("0900"));
        EXPECT_EQ(tidy.phoneContract, QStringLiteral("0911"));
        EXPECT_FALSE(tidy.subject.personalIdNumber.contains(u' '));
        EXPECT_FALSE(tidy.subject.organizationIdNumber.contains(u' '));
        // Compared with the form built from the tidied subject, so an enterprise's 0101 234 must
        // enter the service subject as 0101234.
        EXPECT_EQ(prepared.request->serviceSubject, SubjectName::serviceForm(tidy.subject));
    }
}

TEST(RequestRecord, ContactEmailMustBeginWithAnAsciiLetter) {
    const RequestRule& rule = *requestRule(RequestForm::Registration, true);
    // Empty, a digit first, a space first, and a letter outside ASCII. The third shows that the
    // address is not trimmed before the check. The required subject fields are filled in, so the
    // e-mail is the only ground for refusal.
    for (const char16_t* email : {u"", u"1a@example.test", u" a@example.test", u"đ@example.test"}) {
        RequestInput input;
        input.subject.kind = ProfileKind::Personal;
        input.subject.commonName = QStringLiteral("A");
        input.subject.personalIdNumber = QStringLiteral("1");
        input.subject.province = QStringLiteral("P");
        input.emailContract = QString::fromUtf16(email);
        const PreparedOrRefused prepared = prepareRequest(rule, input);
        EXPECT_FALSE(prepared.request);
        EXPECT_EQ(prepared.refusal, TextId::EmailMustStartWithLetter);
    }
    // Forms without contacts do not ask for one.
    RequestInput input;
    // The same complete subject as in the loop, with emailContract left empty; only the rule
    // differs, and the request is now accepted.
    input.subject.kind = ProfileKind::Personal;
    input.subject.commonName = QStringLiteral("A");
    input.subject.personalIdNumber = QStringLiteral("1");
    input.subject.province = QStringLiteral("P");
    EXPECT_TRUE(prepareRequest(*requestRule(RequestForm::ChangeInformation, true), input).request);
}

}  // namespace
