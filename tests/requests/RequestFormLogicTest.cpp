// The request forms' decisions without a window: the subject rows of each kind, the
// authentication code, and how a prepared registration opens against the catalogue.
#include "requests/AuthenticationCode.h"
#include "requests/RegistrationOpening.h"
#include "requests/RegistrationRows.h"
#include "tests/app/FakeTexts.h"
#include "tests/crypto/QtPrinting.h"
#include "tests/requests/RegistrationFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes string literals only; the text becomes a QString at compile time.
#define S(text) QStringLiteral(text)

using RegistrationRows::Field;

// One combination of kind and identifier types with the labels expected for it. The test indexes
// labels by row without a check, so each case must list every row.
struct LabelCase {
    ProfileKind kind;
    PersonalIdType personalIdType;
    OrganizationIdType organizationIdType;
    std::vector<QString> labels;  // rows 1 to 9; empty for an unused row
};

// Required rows carry the mark, unused rows have no label, and the identifier rows follow the
// radio buttons.
TEST(RegistrationRows, LabelsOfEachKindFollowTheIdentifierTypes) {
    using P = PersonalIdType;
    using O = OrganizationIdType;
    // Cmnd gives T330 and Hc T331; Mst gives T332 and Mns T333. A personal subject shows no
    // organisation identifier and an enterprise no personal one, so for them the other type has no
    // effect.
    const std::vector<LabelCase> cases = {
        {ProfileKind::Personal,
         P::Cmnd,
         O::Mst,
         {S("T326 (*)"), S("T330 (*)"), S("T195"), S("T221"), S("T234"), {}, {}, {}, {}}},
        {ProfileKind::Personal,
         P::Hc,
         O::Mns,
         {S("T326 (*)"), S("T331 (*)"), S("T195"), S("T221"), S("T234"), {}, {}, {}, {}}},
        {ProfileKind::Enterprise,
         P::Cmnd,
         O::Mst,
         {S("T327 (*)"),
          S("T328 (*)"),
          S("T329"),
          S("T332 (*)"),
          S("T195"),
          S("T221"),
          S("T234"),
          {},
          {}}},
        {ProfileKind::Enterprise,
         P::Hc,
         O::Mns,
         {S("T327 (*)"),
          S("T328 (*)"),
          S("T329"),
          S("T333 (*)"),
          S("T195"),
          S("T221"),
          S("T234"),
          {},
          {}}},
        {ProfileKind::Staff,
         P::Cmnd,
         O::Mst,
         {S("T326 (*)"), S("T330 (*)"), S("T195"), S("T221"), S("T234"), S("T246"), S("T329"),
          S("T328 (*)"), S("T332 (*)")}},
        {ProfileKind::Staff,
         P::Hc,
         O::Mns,
         {S("T326 (*)"), S("T331 (*)"), S("T195"), S("T221"), S("T234"), S("T246"), S("T329"),
          S("T328 (*)"), S("T333 (*)")}},
    };
    for (const LabelCase& c : cases) {
        const RegistrationRows::Rows rows =
            RegistrationRows::rows(c.kind, c.personalIdType, c.organizationIdType, fakeText);
        for (int i = 0; i < RegistrationRows::kCount; ++i) {
            SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << ", row " << i + 1);
            EXPECT_EQ(rows[i].label, c.labels[i]);
            // An empty label and Field::None must go together: a label without a field would lose
            // what is typed, and a field without a label would be hidden.
            EXPECT_EQ(rows[i].field == Field::None, c.labels[i].isEmpty());
            // The mark in the expected label also states whether the row is required, so the table
            // needs no separate column for it.
            EXPECT_EQ(rows[i].required, c.labels[i].endsWith(S(" (*)")));
        }
    }
}

// Every text is different, so two swapped rows cannot go unnoticed. All fields are filled whatever
// the kind, which lets the test see that the ones a kind does not show are dropped.
SubjectFields everyField(ProfileKind kind) {
    SubjectFields f;
    f.kind = kind;
    f.commonName = S("cn");
    f.personalIdNumber = S("pid");
    f.organization = S("o");
    f.organizationalUnit = S("ou");
    f.organizationIdNumber = S("oid");
    f.title = S("t");
    f.phone = S("ph");
    f.email = S("e");
    f.locality = S("l");
    f.province = S("st");
    f.personalIdType = PersonalIdType::Hc;
    f.organizationIdType = OrganizationIdType::Mns;
    f.country = S("LA");
    return f;
}

// A row holds one field of the kind; going back takes the kind's rows and nothing the kind does
// not show, and keeps the choices made outside the rows.
TEST(RegistrationRows, RowsHoldTheKindsFieldsAndReadBackToThem) {
    // The texts stand in row order, with empty entries for the rows a kind does not use.
    const struct {
        ProfileKind kind;
        std::vector<QString> texts;
    } cases[] = {
        {ProfileKind::Personal, {S("cn"), S("pid"), S("e"), S("ph"), S("l"), {}, {}, {}, {}}},
        {ProfileKind::Enterprise,
         {S("cn"), S("o"), S("ou"), S("oid"), S("e"), S("ph"), S("l"), {}, {}}},
        {ProfileKind::Staff,
         {S("cn"), S("pid"), S("e"), S("ph"), S("l"), S("t"), S("ou"), S("o"), S("oid")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const SubjectFields full = everyField(c.kind);
        const RegistrationRows::Texts texts = RegistrationRows::fill(full);
        EXPECT_EQ(std::vector<QString>(texts.begin(), texts.end()), c.texts);

        RegistrationRows::Texts typed;
        // Unused rows keep this text, as after a change of kind. For a personal subject rows 6 to
        // 9 stay "stale", and read() must not take them into any field.
        typed.fill(S("stale"));
        for (int i = 0; i < RegistrationRows::kCount; ++i) {
            if (!c.texts[i].isEmpty()) {
                typed[i] = c.texts[i];
            }
        }
        // full supplies what the rows do not hold: the kind, both identifier types, the province
        // and the country. Its other fields must not leak through: full has the organisation "o",
        // yet a personal subject reads back without one.
        const SubjectFields read = RegistrationRows::read(typed, full);
        // Filling the rows again from the result must give the same texts, so fill() and read()
        // agree on which field each row holds.
        EXPECT_EQ(RegistrationRows::fill(read), texts);
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.personalIdType, PersonalIdType::Hc);
        EXPECT_EQ(read.organizationIdType, OrganizationIdType::Mns);
        EXPECT_EQ(read.province, S("st"));
        EXPECT_EQ(read.country, S("LA"));
        // Staff needs no such block, because its nine rows show every text field that can be
        // typed.
        if (c.kind == ProfileKind::Personal) {
            EXPECT_TRUE(read.organization.isEmpty());
            EXPECT_TRUE(read.title.isEmpty());
            EXPECT_TRUE(read.organizationIdNumber.isEmpty());
        }
        if (c.kind == ProfileKind::Enterprise) {
            EXPECT_TRUE(read.personalIdNumber.isEmpty());
            EXPECT_TRUE(read.title.isEmpty());
        }
    }
}

TEST(AuthenticationCode, TrimmedCodeOfFourToTwentyAsciiDigitsIsTaken) {
    // The lengths test both limits from each side: 3 and 21 digits are refused, 4 and 20 taken. "
    // 0042  " becomes "0042", so the code stays text and keeps its leading zeros, while a space
    // inside it is refused. Digits of other scripts are listed because a general Unicode digit
    // test would accept them.
    const struct {
        QString typed;
        std::optional<TextId> refusal;
        QString code;
    } cases[] = {
        {S(""), TextId::AuthCodeEmpty, {}},
        {S("   \t "), TextId::AuthCodeEmpty, {}},
        {S("123"), TextId::AuthCodeInvalid, {}},
        {S("1234"), std::nullopt, S("1234")},
        {S("12345678901234567890"), std::nullopt, S("12345678901234567890")},
        {S("123456789012345678901"), TextId::AuthCodeInvalid, {}},
        {S("  0042  "), std::nullopt, S("0042")},
        {S("12a45"), TextId::AuthCodeInvalid, {}},
        {S("12 345"), TextId::AuthCodeInvalid, {}},
        {S("-1234"), TextId::AuthCodeInvalid, {}},
        {S("١٢٣٤٥"), TextId::AuthCodeInvalid, {}},     // Arabic-Indic digits
        {S("１２３４"), TextId::AuthCodeInvalid, {}},  // full-width digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const AuthenticationCodeCheck check = checkAuthenticationCode(c.typed);
        // No refusal means the code was taken; with a refusal the code must stay empty.
        EXPECT_EQ(check.refusal, c.refusal);
        EXPECT_EQ(check.code, c.code);
    }
}

using namespace RegistrationFixture;

TEST(RegistrationOpening, PendingStateCarriesTheWorkItem) {
    const RegistrationOpening opening = openRegistration(issue(kStaffSubject, 20), catalogue());
    const RequestState& state = opening.state;
    EXPECT_EQ(state.form, RequestForm::Registration);
    EXPECT_TRUE(state.pendingMode);
    EXPECT_EQ(state.sessionId, S("session-1"));
    // The state keeps the work item's subject exactly as received, escapes included; the parsed
    // form is in opening.subject.
    EXPECT_EQ(state.subjectDn, kStaffSubject);
    EXPECT_EQ(state.phoneContract, S("0912345678"));
    EXPECT_EQ(state.emailContract, S("contact@example.vn"));
    EXPECT_EQ(state.requestId, 77);
    EXPECT_EQ(state.certificationProfileId, 20);
    EXPECT_EQ(state.keySize, 2048);
    EXPECT_TRUE(state.backupKey);
    EXPECT_EQ(state.lastResponseCode, 0);

    // The work item names no kind, so it has to come from the subject, and the identifier types
    // from its "HC:" and "MNS:" prefixes.
    EXPECT_EQ(opening.subject.kind, ProfileKind::Staff);
    EXPECT_EQ(opening.subject.personalIdType, PersonalIdType::Hc);
    EXPECT_EQ(opening.subject.organizationIdType, OrganizationIdType::Mns);
    // The parsed value has lost the backslash that stands before the comma in the subject.
    EXPECT_EQ(opening.subject.organization, S("Công ty A, B"));
}

// The authority is the one whose profiles of the subject's kind hold the item's profile; the
// last such record when several do; otherwise the default authority with no profile.
TEST(RegistrationOpening, AuthorityAndProfileComeFromTheKindsProfileLists) {
    // Profile 11 is the second personal one of CA-A, so its index is 1. Profile 30 does exist in
    // CA-A, but under enterprise; a personal subject must not find it there and gets -1, just as
    // for the unknown 99.
    const struct {
        const char* name;
        QString subject;
        int profileId;
        QString authority;
        int profileIndex;
        // Shows which list was offered. Even with index -1 it must be the default authority's list
        // for the subject's kind, so that a profile can still be picked.
        QString firstProfile;
    } cases[] = {
        {"in the default authority", kPersonalSubject, 11, S("CA-A"), 1, S("Personal 1 year")},
        {"in the second authority only", kPersonalSubject, 12, S("CA-B"), 0, S("Personal B")},
        {"in both: the later record", kStaffSubject, 20, S("CA-B"), 0, S("Staff B")},
        {"in no record", kPersonalSubject, 99, S("CA-A"), -1, S("Personal 1 year")},
        {"only under another kind", kPersonalSubject, 30, S("CA-A"), -1, S("Personal 1 year")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RegistrationOpening opening =
            openRegistration(issue(c.subject, c.profileId), catalogue());
        ASSERT_TRUE(opening.authority);
        EXPECT_EQ(opening.authority->caName, c.authority);
        EXPECT_EQ(opening.state.profileIndex, c.profileIndex);
        // Fatal, because first() on an empty list is not allowed.
        ASSERT_FALSE(opening.state.profiles.isEmpty());
        EXPECT_EQ(opening.state.profiles.first().certificationProfileName, c.firstProfile);
    }
}

TEST(RegistrationOpening, ProvinceIsTheFirstEqualIgnoringCaseAndSurroundingSpace) {
    // "  hồ chí minh" has to match " Hồ Chí Minh " at position 1, so both sides are trimmed and
    // compared without case. "ĐÀ NẴNG" needs case rules that go beyond ASCII. An unknown or empty
    // province gives -1.
    const struct {
        QString province;
        int position;
    } cases[] = {
        {S("Hà Nội"), 0},  {S("  hồ chí minh"), 1},
        {S("ĐÀ NẴNG"), 2}, {S("Hà  Nội"), -1},  // inner space matters
        {S("Huế"), -1},    {S(""), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.province.toStdString());
        const QString subject =
            S("CN=A, 0.9.2342.19200300.100.1.1=CMND:1, ST=") + c.province + S(", C=VN");
        // Profile 10 is in the default authority's personal list, so only the province differs
        // between the cases.
        EXPECT_EQ(openRegistration(issue(subject, 10), catalogue()).provincePosition, c.position);
    }
}

}  // namespace
