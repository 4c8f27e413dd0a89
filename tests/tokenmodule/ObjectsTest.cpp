// Objects as the application's crypto provider and token object code use them.
#include "tests/tokenmodule/ModuleFixture.h"
#include "tests/tokenmodule/TestCrypto.h"

#include <openssl/core_names.h>

#include <cstring>

namespace tokenmoduletest {
namespace {

// Drives the module through its PKCS#11 functions to check how keys and certificates are made,
// imported, listed, read, used for signing, limited by memory and destroyed. Most tests start from
// a fresh token with the user already logged in on session_, and the helpers build templates and
// check return codes on that session. The memory and template tests use the plain module fixture
// and start the token themselves. OpenSSL keys act as the independent side: they supply material
// to import and verify what the token signs. Attributes hold pointers, not copies, so the values
// behind a template must outlive the call.
class ObjectsTest : public ModuleTest {
protected:
    // The base set-up must come first because it prepares the store in which the token is then
    // made. Logging in here lets the tests create and use private objects at once.
    void SetUp() override {
        ModuleTest::SetUp();
        startWithToken();
        session_ = openSession();
        ASSERT_EQ(login(session_, kUserPin), CKR_OK);
    }

    // C_GenerateKeyPair as the crypto provider calls it.
    void generatePair(const std::string& container, CK_ULONG bits, CK_OBJECT_HANDLE& publicKey,
                      CK_OBJECT_HANDLE& privateKey, CK_RV expected = CKR_OK) {
        CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        // The public exponent 65537, most significant byte first: 1 * 65536 + 0 * 256 + 1.
        CK_BYTE exponent[] = {1, 0, 1};
        std::vector<CK_ATTRIBUTE> publicTemplate = {
            attr(CKA_TOKEN, kTrue),
            {CKA_MODULUS_BITS, &bits, sizeof bits},
            {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
            attrBytes(CKA_CONTAINER_NAME, container)};
        // Only this template asks for CKA_PRIVATE, so after a logout the public half stays visible
        // and this one does not. Both carry the same container name, which ties the pair together.
        std::vector<CK_ATTRIBUTE> privateTemplate = {
            attr(CKA_TOKEN, kTrue),     attr(CKA_PRIVATE, kTrue),
            attr(CKA_SENSITIVE, kTrue), attr(CKA_SIGN, kTrue),
            attr(CKA_DECRYPT, kTrue),   attrBytes(CKA_CONTAINER_NAME, container)};
        // A mismatch is recorded without stopping the test, so callers that go on to use the
        // handles depend on success here.
        EXPECT_EQ(p11_->C_GenerateKeyPair(session_, &mechanism, publicTemplate.data(),
                                          publicTemplate.size(), privateTemplate.data(),
                                          privateTemplate.size(), &publicKey, &privateKey),
                  expected);
    }

    // The class is taken by value because attr needs a variable whose address it can store. Asking
    // for CKA_TOKEN leaves session objects out.
    std::vector<CK_OBJECT_HANDLE> tokenObjects(CK_OBJECT_CLASS objectClass) {
        return find(session_, {attr(CKA_CLASS, objectClass), attr(CKA_TOKEN, kTrue)});
    }

    Bytes sign(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type, const Bytes& data) {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        EXPECT_EQ(p11_->C_SignInit(session_, &mechanism, key), CKR_OK);
        CK_ULONG size = 0;
        // A call without a buffer only asks for the length and leaves the operation active, so the
        // second call needs no new C_SignInit.
        EXPECT_EQ(p11_->C_Sign(session_, const_cast<CK_BYTE_PTR>(data.data()), data.size(), nullptr,
                               &size),
                  CKR_OK);
        Bytes signature(size);
        EXPECT_EQ(p11_->C_Sign(session_, const_cast<CK_BYTE_PTR>(data.data()), data.size(),
                               signature.data(), &size),
                  CKR_OK);
        // The length query may give an upper bound, so the buffer is cut to the length actually
        // written.
        signature.resize(size);
        return signature;
    }

    // The template is taken by value because C_CreateObject wants a pointer to attributes it may
    // write to. The handle starts out invalid, so a refused creation does not hand back an
    // uninitialised value.
    CK_OBJECT_HANDLE create(std::vector<CK_ATTRIBUTE> tmpl, CK_RV expected = CKR_OK) {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        EXPECT_EQ(p11_->C_CreateObject(session_, tmpl.data(), tmpl.size(), &object), expected);
        return object;
    }

    CK_OBJECT_HANDLE importPrivateKey(EVP_PKEY* key, const std::string& container) {
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        CK_KEY_TYPE keyType = CKK_RSA;
        // The numbers must keep their roles: EXPONENT1 is d mod (p - 1) and belongs to the first
        // prime, EXPONENT2 goes with the second, and the coefficient is the inverse of q modulo p.
        // Swapping only the primes would make the set inconsistent.
        const Bytes n = keyNumber(key, OSSL_PKEY_PARAM_RSA_N);
        const Bytes e = keyNumber(key, OSSL_PKEY_PARAM_RSA_E);
        const Bytes d = keyNumber(key, OSSL_PKEY_PARAM_RSA_D);
        const Bytes p = keyNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
        const Bytes q = keyNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
        const Bytes dp = keyNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT1);
        const Bytes dq = keyNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT2);
        const Bytes qinv = keyNumber(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
        return create({attr(CKA_CLASS, keyClass), attr(CKA_KEY_TYPE, keyType),
                       attr(CKA_TOKEN, kTrue), attr(CKA_PRIVATE, kTrue), attr(CKA_SENSITIVE, kTrue),
                       attr(CKA_SIGN, kTrue), attr(CKA_DECRYPT, kTrue), attrBytes(CKA_MODULUS, n),
                       attrBytes(CKA_PUBLIC_EXPONENT, e), attrBytes(CKA_PRIVATE_EXPONENT, d),
                       attrBytes(CKA_PRIME_1, p), attrBytes(CKA_PRIME_2, q),
                       attrBytes(CKA_EXPONENT_1, dp), attrBytes(CKA_EXPONENT_2, dq),
                       attrBytes(CKA_COEFFICIENT, qinv), attrBytes(CKA_CONTAINER_NAME, container)});
    }

    CK_OBJECT_HANDLE importCertificate(const Bytes& der, const std::string& container) {
        CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE certType = CKC_X_509;
        // Subject, issuer and serial number are not passed, so a test that reads them back shows
        // that the module took them from the certificate. The temporary label string lives until
        // create returns, which keeps its pointer valid for the call.
        return create({attr(CKA_CLASS, certClass), attr(CKA_CERTIFICATE_TYPE, certType),
                       attr(CKA_TOKEN, kTrue), attrBytes(CKA_VALUE, der),
                       attrBytes(CKA_LABEL, std::string("holder")),
                       attrBytes(CKA_CONTAINER_NAME, container)});
    }

    CK_SESSION_HANDLE session_ = 0;
};

TEST_F(ObjectsTest, GeneratedKeyPairCarriesItsContainerAndSignsVerifiably) {
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    generatePair("cnt-generated", 2048, publicKey, privateKey);

    const auto privateKeys = tokenObjects(CKO_PRIVATE_KEY);
    const auto publicKeys = tokenObjects(CKO_PUBLIC_KEY);
    // Comparing whole lists proves that there is exactly one key of each class and that searching
    // gives the same handles as generation did.
    ASSERT_EQ(privateKeys, std::vector<CK_OBJECT_HANDLE>{privateKey});
    ASSERT_EQ(publicKeys, std::vector<CK_OBJECT_HANDLE>{publicKey});
    for (const CK_OBJECT_HANDLE object : {publicKey, privateKey}) {
        // A null value pointer asks for the length alone. "cnt-generated" has 13 characters, so
        // the name is stored without a terminating zero.
        CK_ATTRIBUTE query = {CKA_CONTAINER_NAME, nullptr, 0};
        ASSERT_EQ(p11_->C_GetAttributeValue(session_, object, &query, 1), CKR_OK);
        EXPECT_EQ(query.ulValueLen, 13u);
        EXPECT_EQ(attribute(session_, object, CKA_CONTAINER_NAME),
                  Bytes({'c', 'n', 't', '-', 'g', 'e', 'n', 'e', 'r', 'a', 't', 'e', 'd'}));
    }
    // What the application's private key listing reads.
    for (const CK_ATTRIBUTE_TYPE type : {CKA_CLASS, CKA_KEY_TYPE, CKA_ID, CKA_SENSITIVE,
                                         CKA_DECRYPT, CKA_SIGN, CKA_MODULUS, CKA_PUBLIC_EXPONENT}) {
        EXPECT_TRUE(attribute(session_, privateKey, type).has_value()) << std::hex << type;
    }
    const Bytes modulus = *attribute(session_, publicKey, CKA_MODULUS);
    // 2048 bits make 256 bytes, so the modulus has no extra leading zero byte.
    EXPECT_EQ(modulus.size(), 256u);
    EXPECT_EQ(attribute(session_, privateKey, CKA_MODULUS), modulus);
    // The verifier is built only from what the token publishes, so a valid signature proves that
    // the two halves belong together.
    const Key verifier =
        publicKeyFrom(modulus, *attribute(session_, publicKey, CKA_PUBLIC_EXPONENT));

    const Bytes data = {'c', 's', 'r', ' ', 'b', 'o', 'd', 'y'};
    EXPECT_TRUE(verifySignature(verifier.get(), EVP_sha1(), data,
                                sign(privateKey, CKM_SHA1_RSA_PKCS, data)));
    EXPECT_TRUE(verifySignature(verifier.get(), EVP_sha256(), data,
                                sign(privateKey, CKM_SHA256_RSA_PKCS, data)));
    // CKM_RSA_PKCS pads the given bytes without hashing them, hence no digest for the verifier.
    EXPECT_TRUE(
        verifySignature(verifier.get(), nullptr, data, sign(privateKey, CKM_RSA_PKCS, data)));
}

TEST_F(ObjectsTest, ImportedKeyAndCertificateReadBackAsStored) {
    const Key key = makeRsaKey(1024);
    const Bytes certificate = selfSignedCertificate(key.get(), "Holder Name");
    const CK_OBJECT_HANDLE privateKey = importPrivateKey(key.get(), "cnt-imported");
    const CK_OBJECT_HANDLE cert = importCertificate(certificate, "cnt-imported");

    ASSERT_EQ(tokenObjects(CKO_CERTIFICATE), std::vector<CK_OBJECT_HANDLE>{cert});
    EXPECT_EQ(attribute(session_, cert, CKA_VALUE), certificate);
    // importCertificate never supplied a subject, so this value has to come from the certificate
    // itself.
    EXPECT_EQ(attribute(session_, cert, CKA_SUBJECT), subjectOf(certificate));
    EXPECT_TRUE(attribute(session_, cert, CKA_ISSUER).has_value());
    EXPECT_TRUE(attribute(session_, cert, CKA_SERIAL_NUMBER).has_value());
    EXPECT_EQ(attribute(session_, cert, CKA_CONTAINER_NAME),
              attribute(session_, privateKey, CKA_CONTAINER_NAME));
    const Bytes data(40, 'x');
    EXPECT_TRUE(
        verifySignature(key.get(), EVP_sha1(), data, sign(privateKey, CKM_SHA1_RSA_PKCS, data)));

    // An object without a container name simply has none.
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    CK_KEY_TYPE rsa = CKK_RSA;
    // This template leaves the container name out on purpose. The temporary numbers live until
    // create returns, as the attributes point into them.
    const CK_OBJECT_HANDLE publicKey =
        create({attr(CKA_CLASS, publicClass), attr(CKA_KEY_TYPE, rsa), attr(CKA_TOKEN, kTrue),
                attrBytes(CKA_MODULUS, keyNumber(key.get(), OSSL_PKEY_PARAM_RSA_N)),
                attrBytes(CKA_PUBLIC_EXPONENT, keyNumber(key.get(), OSSL_PKEY_PARAM_RSA_E))});
    CK_ATTRIBUTE query = {CKA_CONTAINER_NAME, nullptr, 0};
    EXPECT_EQ(p11_->C_GetAttributeValue(session_, publicKey, &query, 1),
              CKR_ATTRIBUTE_TYPE_INVALID);
    // The length is overwritten as well as the error returned, so a caller looking only at the
    // attribute can tell a missing value from an empty one.
    EXPECT_EQ(query.ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

TEST_F(ObjectsTest, PrivateObjectsAreSeenOnlyWhileTheUserIsLoggedIn) {
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    generatePair("cnt", 1024, publicKey, privateKey);
    ASSERT_EQ(p11_->C_Logout(session_), CKR_OK);

    // The search raises no error for hidden objects; it just leaves them out.
    EXPECT_EQ(find(session_, {attr(CKA_TOKEN, kTrue)}), std::vector<CK_OBJECT_HANDLE>{publicKey});
    CK_ATTRIBUTE query = {CKA_LABEL, nullptr, 0};
    // The old handle is treated as if the object did not exist, so the answer does not reveal that
    // it is merely hidden. Signing reports the same condition with its own code for keys.
    EXPECT_EQ(p11_->C_GetAttributeValue(session_, privateKey, &query, 1),
              CKR_OBJECT_HANDLE_INVALID);
    CK_MECHANISM mechanism = {CKM_SHA1_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(p11_->C_SignInit(session_, &mechanism, privateKey), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(p11_->C_DestroyObject(session_, privateKey), CKR_OBJECT_HANDLE_INVALID);

    ASSERT_EQ(login(session_, kUserPin), CKR_OK);
    // Logging in again brings the private key back, which shows that the logout hid it and did not
    // delete it.
    EXPECT_EQ(find(session_, {attr(CKA_TOKEN, kTrue)}).size(), 2u);
}

TEST_F(ObjectsTest, AttributeReadsAnswerEveryAttributeAndReportTheFirstProblem) {
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    generatePair("cnt", 1024, publicKey, privateKey);

    unsigned char small[4];
    CK_BBOOL sensitive = CK_FALSE;
    // The order matters: one readable value, then three different problems, then another readable
    // value. The call must return the code of the first problem, the sensitive exponent, and still
    // fill in the last entry.
    CK_ATTRIBUTE read[] = {
        {CKA_SENSITIVE, &sensitive, sizeof sensitive},
        {CKA_PRIVATE_EXPONENT, nullptr, 0},
        {CKA_MODULUS, small, sizeof small},
        {CKA_VALUE, nullptr, 0},
        {CKA_CONTAINER_NAME, nullptr, 0},
    };
    EXPECT_EQ(p11_->C_GetAttributeValue(session_, privateKey, read, 5), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(sensitive, CK_TRUE);
    EXPECT_EQ(read[0].ulValueLen, 1u);
    EXPECT_EQ(read[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(read[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(read[3].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    // The length of "cnt", answered although three entries before it failed.
    EXPECT_EQ(read[4].ulValueLen, 3u);

    // The failed read replaced this length with CK_UNAVAILABLE_INFORMATION, so it must be set
    // again before reuse. Asked alone, the 128-byte modulus does not fit into 4 bytes and gives
    // its own error.
    read[2].ulValueLen = sizeof small;
    EXPECT_EQ(p11_->C_GetAttributeValue(session_, privateKey, &read[2], 1), CKR_BUFFER_TOO_SMALL);
    // A private key has no CKA_VALUE, which shows up only now that no earlier entry hides it.
    read[3].ulValueLen = 0;
    EXPECT_EQ(p11_->C_GetAttributeValue(session_, privateKey, &read[3], 1),
              CKR_ATTRIBUTE_TYPE_INVALID);
}

TEST_F(ObjectsTest, StoredObjectsTakeMemoryAndGiveItBack) {
    const CK_ULONG freeBefore = tokenInfo().ulFreePublicMemory;
    const Key key = makeRsaKey(1024);
    const Bytes certificate = selfSignedCertificate(key.get(), "Memory");
    const CK_OBJECT_HANDLE cert = importCertificate(certificate, "cnt");
    const CK_ULONG freeAfter = tokenInfo().ulFreePublicMemory;
    // Strictly less than the certificate alone would leave, because the other attributes take room
    // too.
    EXPECT_LT(freeAfter, freeBefore - certificate.size());
    // Public and private objects draw on the same memory, so both figures fall together.
    EXPECT_EQ(tokenInfo().ulFreePrivateMemory, freeAfter);

    ASSERT_EQ(p11_->C_DestroyObject(session_, cert), CKR_OK);
    // Destroying must return the exact amount; any remainder would use up the token over time.
    EXPECT_EQ(tokenInfo().ulFreePublicMemory, freeBefore);
    CK_ATTRIBUTE query = {CKA_VALUE, nullptr, 0};
    EXPECT_EQ(p11_->C_GetAttributeValue(session_, cert, &query, 1), CKR_OBJECT_HANDLE_INVALID);
}

using MemoryTest = ModuleTest;

TEST_F(MemoryTest, FullTokenRefusesAnObjectAndKeepsTheOthers) {
    // The token needs its own memory size, so this test cannot use the fixture that already makes
    // a default one. No login is needed, as the certificate is not marked private.
    startWithToken({"--memory", "4096"});
    const CK_SESSION_HANDLE session = openSession();
    const Key key = makeRsaKey(1024);
    Bytes certificate = selfSignedCertificate(key.get(), "Memory");
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    std::vector<CK_ATTRIBUTE> tmpl = {attr(CKA_CLASS, certClass),
                                      attr(CKA_CERTIFICATE_TYPE, certType), attr(CKA_TOKEN, kTrue),
                                      attrBytes(CKA_VALUE, certificate)};
    std::size_t stored = 0;
    CK_RV rv = CKR_OK;
    // The limit of 20 ends the loop if the module never refuses; rv is then still CKR_OK and the
    // next check fails.
    while (rv == CKR_OK && stored < 20) {
        CK_OBJECT_HANDLE object = 0;
        rv = p11_->C_CreateObject(session, tmpl.data(), tmpl.size(), &object);
        stored += rv == CKR_OK ? 1 : 0;
    }
    EXPECT_EQ(rv, CKR_DEVICE_MEMORY);
    EXPECT_GT(stored, 0u);
    // A refused object must leave nothing behind, so the search finds just the accepted ones.
    EXPECT_EQ(find(session, {attr(CKA_TOKEN, kTrue)}).size(), stored);
    // Refusal is right only when space is really short: less than two certificates' worth may
    // remain.
    EXPECT_LT(tokenInfo().ulFreePublicMemory, 2 * certificate.size());
}

// One template and the error it must give. The values are owned here as bytes, so even a wrongly
// sized one can be expressed.
struct TemplateCase {
    const char* name;
    std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>> attributes;
    CK_RV expected;
};

// Gives the value in the machine's own byte order and full width, as the module expects for a
// CK_ULONG. Where that is 8 bytes, the 4-byte class in the cases below has the wrong size.
Bytes number(CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// GoogleTest finds this by argument type, so it must stay in the namespace of TemplateCase.
// Failures then show the name of the case.
void PrintTo(const TemplateCase& c, std::ostream* out) {
    *out << c.name;
}

class CreateObjectTemplateTest : public ModuleTest,
                                 public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(CreateObjectTemplateTest, IsRefusedWithTheMatchingError) {
    startWithToken();
    const CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(login(session, kUserPin), CKR_OK);
    std::vector<CK_ATTRIBUTE> tmpl;
    // The binding has to be a reference: the attributes point into the parameter's own bytes, and
    // a copy would be gone after each round.
    for (const auto& [type, value] : GetParam().attributes) {
        tmpl.push_back(attrBytes(type, value));
    }
    CK_OBJECT_HANDLE object = 0;
    EXPECT_EQ(p11_->C_CreateObject(session, tmpl.data(), tmpl.size(), &object),
              GetParam().expected);
    // The empty template matches session objects too, which matters because most cases do not ask
    // for a token object.
    EXPECT_EQ(find(session, {}).size(), 0u);
}

const Bytes kTrueByte = {CK_TRUE};
// Serves as a certificate value from which no subject can be taken, and as a modulus where the
// class does not allow one.
const Bytes kSomeValue = {0x30, 0x03, 0x02, 0x01, 0x01};

// Each case should break the rule it is named for, so sizes are chosen to rule out other causes.
// The modulus of 128 bytes is 1024 bits, an accepted size, but ending in 0xC4 it is even and
// cannot be a product of two odd primes. The 64 bytes of KeyTooSmall are 512 bits, the size that
// key generation refuses as well. The names become part of the test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateObjectTemplateTest,
    ::testing::Values(
        TemplateCase{"NoClass", {{CKA_TOKEN, kTrueByte}}, CKR_TEMPLATE_INCOMPLETE},
        TemplateCase{"DataObject", {{CKA_CLASS, number(CKO_DATA)}}, CKR_ATTRIBUTE_VALUE_INVALID},
        TemplateCase{
            "ClassOfWrongSize", {{CKA_CLASS, Bytes{1, 0, 0, 0}}}, CKR_ATTRIBUTE_VALUE_INVALID},
        TemplateCase{"FlagOfWrongSize",
                     {{CKA_CLASS, number(CKO_CERTIFICATE)}, {CKA_TOKEN, Bytes{1, 0, 0, 0}}},
                     CKR_ATTRIBUTE_VALUE_INVALID},
        TemplateCase{"RepeatedAttribute",
                     {{CKA_CLASS, number(CKO_CERTIFICATE)}, {CKA_CLASS, number(CKO_CERTIFICATE)}},
                     CKR_TEMPLATE_INCONSISTENT},
        TemplateCase{
            "CertificateWithoutValue",
            {{CKA_CLASS, number(CKO_CERTIFICATE)}, {CKA_CERTIFICATE_TYPE, number(CKC_X_509)}},
            CKR_TEMPLATE_INCOMPLETE},
        TemplateCase{"UnreadableCertificateWithoutSubject",
                     {{CKA_CLASS, number(CKO_CERTIFICATE)},
                      {CKA_CERTIFICATE_TYPE, number(CKC_X_509)},
                      {CKA_VALUE, kSomeValue}},
                     CKR_TEMPLATE_INCOMPLETE},
        TemplateCase{"AttributeOfAnotherClass",
                     {{CKA_CLASS, number(CKO_CERTIFICATE)},
                      {CKA_CERTIFICATE_TYPE, number(CKC_X_509)},
                      {CKA_MODULUS, kSomeValue}},
                     CKR_ATTRIBUTE_TYPE_INVALID},
        TemplateCase{"ValueOnlyTheTokenSets",
                     {{CKA_CLASS, number(CKO_PUBLIC_KEY)}, {CKA_LOCAL, kTrueByte}},
                     CKR_ATTRIBUTE_READ_ONLY},
        TemplateCase{"EllipticCurveKey",
                     {{CKA_CLASS, number(CKO_PUBLIC_KEY)}, {CKA_KEY_TYPE, number(CKK_EC)}},
                     CKR_ATTRIBUTE_VALUE_INVALID},
        TemplateCase{"PrivateKeyWithoutExponent",
                     {{CKA_CLASS, number(CKO_PRIVATE_KEY)},
                      {CKA_KEY_TYPE, number(CKK_RSA)},
                      {CKA_MODULUS, Bytes(128, 0xC5)}},
                     CKR_TEMPLATE_INCOMPLETE},
        TemplateCase{"PrivateKeyThatIsNoKey",
                     {{CKA_CLASS, number(CKO_PRIVATE_KEY)},
                      {CKA_KEY_TYPE, number(CKK_RSA)},
                      {CKA_MODULUS, Bytes(128, 0xC4)},
                      {CKA_PUBLIC_EXPONENT, Bytes{1, 0, 1}},
                      {CKA_PRIVATE_EXPONENT, Bytes{0}}},
                     CKR_ATTRIBUTE_VALUE_INVALID},
        TemplateCase{"KeyTooSmall",
                     {{CKA_CLASS, number(CKO_PUBLIC_KEY)},
                      {CKA_KEY_TYPE, number(CKK_RSA)},
                      {CKA_MODULUS, Bytes(64, 0xC5)},
                      {CKA_PUBLIC_EXPONENT, Bytes{1, 0, 1}}},
                     CKR_ATTRIBUTE_VALUE_INVALID}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjectsTest, KeyGenerationRefusesWhatTheTokenCannotMake) {
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    generatePair("cnt", 4096, publicKey, privateKey, CKR_KEY_SIZE_RANGE);
    generatePair("cnt", 512, publicKey, privateKey, CKR_KEY_SIZE_RANGE);

    CK_MECHANISM wrong = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 1024;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}};
    EXPECT_EQ(p11_->C_GenerateKeyPair(session_, &wrong, publicTemplate, 1, nullptr, 0, &publicKey,
                                      &privateKey),
              CKR_MECHANISM_INVALID);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    // The mechanism is right this time, but nothing states the modulus size.
    EXPECT_EQ(p11_->C_GenerateKeyPair(session_, &mechanism, nullptr, 0, nullptr, 0, &publicKey,
                                      &privateKey),
              CKR_TEMPLATE_INCOMPLETE);
    // Checked before the logout, since a leftover private key would be hidden afterwards.
    EXPECT_TRUE(find(session_, {}).empty());

    ASSERT_EQ(p11_->C_Logout(session_), CKR_OK);
    // The size is valid here, so the missing login is the only reason left to refuse.
    generatePair("cnt", 1024, publicKey, privateKey, CKR_USER_NOT_LOGGED_IN);
}

TEST_F(ObjectsTest, SigningChecksItsInputs) {
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    generatePair("cnt", 1024, publicKey, privateKey);

    CK_MECHANISM raw = {CKM_RSA_PKCS, nullptr, 0};
    CK_BYTE data[128] = {};
    CK_BYTE signature[128];
    CK_ULONG size = 0;
    EXPECT_EQ(p11_->C_Sign(session_, data, 20, signature, &size), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(p11_->C_SignInit(session_, &raw, privateKey), CKR_OK);
    // A second start is refused and leaves the first operation in place, which the next call
    // relies on.
    EXPECT_EQ(p11_->C_SignInit(session_, &raw, privateKey), CKR_OPERATION_ACTIVE);
    size = 10;
    // A short buffer does not end the operation: the needed size is reported, 128 bytes for a
    // 1024-bit key, and the caller may try again.
    EXPECT_EQ(p11_->C_Sign(session_, data, 20, signature, &size), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 128u);
    // The padding takes at least 11 bytes, so 128 - 11 = 117 is the longest input and 118 is one
    // too many. size is 128 from the call before, so the buffer is not the cause.
    EXPECT_EQ(p11_->C_Sign(session_, data, 118, signature, &size), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(p11_->C_Sign(session_, data, 20, signature, &size), CKR_OPERATION_NOT_INITIALIZED)
        << "a failed signature ends the operation";

    CK_MECHANISM unknown = {CKM_SHA512_RSA_PKCS, nullptr, 0};
    // From here on each refused start must leave no operation active, or the next would answer
    // CKR_OPERATION_ACTIVE instead of its own error.
    EXPECT_EQ(p11_->C_SignInit(session_, &unknown, privateKey), CKR_MECHANISM_INVALID);
    CK_MECHANISM withParameter = {CKM_SHA1_RSA_PKCS, data, 4};
    EXPECT_EQ(p11_->C_SignInit(session_, &withParameter, privateKey), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(p11_->C_SignInit(session_, &raw, publicKey), CKR_KEY_TYPE_INCONSISTENT);
}

TEST_F(ObjectsTest, SigningInPartsGivesTheSameSignature) {
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    generatePair("cnt", 1024, publicKey, privateKey);
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The values wrap after 255, so byte 256 is 0 again. Varied bytes make a lost or reordered
        // part change the signature.
        data[i] = static_cast<unsigned char>(i);
    }
    const Bytes whole = sign(privateKey, CKM_SHA256_RSA_PKCS, data);

    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11_->C_SignInit(session_, &mechanism, privateKey), CKR_OK);
    // The uneven split of 100 and 200 bytes covers all 300 in order.
    ASSERT_EQ(p11_->C_SignUpdate(session_, data.data(), 100), CKR_OK);
    ASSERT_EQ(p11_->C_SignUpdate(session_, data.data() + 100, 200), CKR_OK);
    Bytes parts(128);
    CK_ULONG size = parts.size();
    ASSERT_EQ(p11_->C_SignFinal(session_, parts.data(), &size), CKR_OK);
    // Comparing bytes works because this RSA padding has no random part: the same key and data
    // give the same signature.
    EXPECT_EQ(parts, whole);
}

TEST_F(ObjectsTest, SessionObjectsLeaveWithTheirSession) {
    const CK_SESSION_HANDLE other = openSession();
    const Key key = makeRsaKey(1024);
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    const Bytes certificate = selfSignedCertificate(key.get(), "Session");
    // Without CKA_TOKEN the object belongs to the session that creates it.
    std::vector<CK_ATTRIBUTE> tmpl = {attr(CKA_CLASS, certClass),
                                      attr(CKA_CERTIFICATE_TYPE, certType),
                                      attrBytes(CKA_VALUE, certificate)};
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(p11_->C_CreateObject(other, tmpl.data(), tmpl.size(), &object), CKR_OK);
    // Created through the other session, yet visible from this one while that session is open.
    EXPECT_EQ(find(session_, {}), std::vector<CK_OBJECT_HANDLE>{object});
    EXPECT_TRUE(find(session_, {attr(CKA_TOKEN, kTrue)}).empty());
    // Taken while the object exists. The same figure after closing shows that session objects use
    // no token memory.
    const CK_ULONG freeMemory = tokenInfo().ulFreePublicMemory;

    ASSERT_EQ(p11_->C_CloseSession(other), CKR_OK);
    EXPECT_TRUE(find(session_, {}).empty());
    EXPECT_EQ(tokenInfo().ulFreePublicMemory, freeMemory);
}

}  // namespace
}  // namespace tokenmoduletest
