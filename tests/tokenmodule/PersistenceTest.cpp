// What the store keeps across processes, and what a damaged store file does.
#include "tests/tokenmodule/ModuleFixture.h"
#include "tests/tokenmodule/TestCrypto.h"

#include <fstream>
#include <iterator>
#include <set>

namespace tokenmoduletest {
namespace {

using PersistenceTest = ModuleTest;

// Sets the running module beside changes made outside it: a second process started through `peer`,
// a restart after a reader change, and store files rewritten by hand. The tests share the
// fixture's module `p11_` and its store folder `store_`. Each prepares a token first, changes the
// store, then asks the module through ordinary PKCS #11 calls what it now sees. The damage tests
// also capture standard error around those calls, because the reason for a missing token appears
// there and not in the return codes.
std::string peer(const std::vector<std::string>& args) {
    const CommandResult result = runProgram("tokenmodule_peer", args);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

// Binary mode keeps each byte as stored, so the text can later be written back to restore the
// exact file. A file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The stream is a temporary, so it is flushed and closed when the statement ends, before the
// module or another process looks at the file.
void writeFile(const std::filesystem::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

TEST_F(PersistenceTest, ProcessesSeeEachOthersCountersAndObjects) {
    startWithToken({"--tries", "6"});
    const CK_SESSION_HANDLE session = openSession();
    ASSERT_EQ(pinStatus()[3], 6);

    // The peer's 0xa0 is CKR_PIN_INCORRECT. Its wrong try takes the stored counter from 6 to 5,
    // and this process sees that although its session was open before the peer ran.
    EXPECT_EQ(peer({"login", "0000"}), "rv=0xa0\n");
    EXPECT_EQ(pinStatus()[3], 5);
    EXPECT_NE(tokenInfo().flags & CKF_USER_PIN_COUNT_LOW, 0u);

    EXPECT_EQ(peer({"generate", "peer-container", kUserPin}), "rv=0x0\n");
    EXPECT_EQ(pinStatus()[3], 6) << "the peer's right PIN reset the counter";
    CK_BBOOL yes = CK_TRUE;
    // The peer left a key pair on the token. Without a login here the search gives the public half
    // alone; after the login below the same template finds both.
    const auto visible = find(session, {attr(CKA_TOKEN, yes)});
    ASSERT_EQ(visible.size(), 1u) << "the private key stays hidden without a login";
    EXPECT_EQ(attribute(session, visible[0], CKA_CONTAINER_NAME),
              Bytes({'p', 'e', 'e', 'r', '-', 'c', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r'}));

    ASSERT_EQ(login(session, kUserPin), CKR_OK);
    EXPECT_EQ(find(session, {attr(CKA_TOKEN, yes)}).size(), 2u);
    // This removes the public key and leaves the private one. The peer then counts 0 because it
    // has no login of its own: a login belongs to the process that made it.
    ASSERT_EQ(p11_->C_DestroyObject(session, visible[0]), CKR_OK);
    EXPECT_EQ(peer({"count"}), "count=0\nrv=0x0\n") << "the peer is not logged in";
}

TEST_F(PersistenceTest, ObjectsOutliveTheModuleAndTheReader) {
    startWithToken();
    CK_SESSION_HANDLE session = openSession();
    const Key key = makeRsaKey(1024);
    const Bytes certificate = selfSignedCertificate(key.get(), "Kept");
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    const std::string container = "kept";
    std::vector<CK_ATTRIBUTE> tmpl = {
        attr(CKA_CLASS, certClass), attr(CKA_CERTIFICATE_TYPE, certType), attr(CKA_TOKEN, kTrue),
        attrBytes(CKA_VALUE, certificate), attrBytes(CKA_CONTAINER_NAME, container)};
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(p11_->C_CreateObject(session, tmpl.data(), tmpl.size(), &object), CKR_OK);
    // Finalizing drops the module's own state, so what is found after the next C_Initialize must
    // come from the store. The old session and object handles are not used again.
    ASSERT_EQ(p11_->C_Finalize(nullptr), CKR_OK);
    removeToken();
    // The token goes back into reader 1 instead of 0, which shows that its objects belong to the
    // token and not to the reader. The new session must therefore name slot 1.
    insertToken(kSerial, 1);

    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    session = openSession(1);
    const auto found = find(session, {attr(CKA_CLASS, certClass)});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(attribute(session, found[0], CKA_VALUE), certificate);
    EXPECT_EQ(attribute(session, found[0], CKA_CONTAINER_NAME), Bytes({'k', 'e', 'p', 't'}));

    // Every write replaced its file whole: nothing half-written is left beside the files.
    std::set<std::string> files;
    // The walk lists folders as well as files, hence the entry "tokens". Comparing the whole set
    // makes a leftover temporary file under any name fail the test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store_.path())) {
        files.insert(std::filesystem::relative(entry.path(), store_.path()).string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"lock", "readers", "tokens", "tokens/TOKEN0001"}));
}

TEST_F(PersistenceTest, DamagedTokenFileMakesTheTokenAbsentUntilRepaired) {
    startWithToken();
    const std::filesystem::path file = store_.path() / "tokens" / kSerial;
    const std::string good = readFile(file);
    std::string damaged = good;
    // One flipped bit in the middle keeps the length the same, so the damage shows in the content
    // and not in the size.
    damaged[damaged.size() / 2] ^= 0x01;
    writeFile(file, damaged);

    testing::internal::CaptureStderr();
    // The count starts at 5 so that the 0 expected below has to be written by the call.
    CK_ULONG count = 5;
    ASSERT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    CK_TOKEN_INFO info;
    EXPECT_EQ(p11_->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_PRESENT);
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(p11_->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
              CKR_TOKEN_NOT_PRESENT);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("TOKEN0001 is damaged (checksum mismatch); the token counts as absent"),
              std::string::npos)
        << messages;
    // The second search starts just after the first hit, so it finds a repeat if there is one. The
    // list, info and open calls above all looked at the damaged file, yet they may leave one
    // message between them.
    EXPECT_EQ(messages.find("damaged", messages.find("damaged") + 1), std::string::npos)
        << "reported once, not at every look: " << messages;
    EXPECT_NE(tokensim(store_, {"list"}).output.find("damaged"), std::string::npos);

    // Putting the good bytes back is enough: the next slot list shows the token again with no
    // C_Initialize in between.
    writeFile(file, good);
    count = 0;
    ASSERT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
}

TEST_F(PersistenceTest, DamagedReadersFileEmptiesTheReaders) {
    startWithToken();
    // The line for reader 0 looks plausible, but the file has no check line, so the token it names
    // must not be taken as present.
    writeFile(store_.path() / "readers", "norvane-sim-readers 1\nreader 0 TOKEN0001 1\n");
    testing::internal::CaptureStderr();
    CK_ULONG count = 5;
    ASSERT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    CK_SLOT_ID slot = 9;
    // The token was there at initialisation, so losing the readers file counts as a removal from
    // slot 0 and is reported as an event.
    EXPECT_EQ(p11_->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK)
        << "the token left as far as the module can tell";
    EXPECT_EQ(slot, 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("every reader counts as empty"),
              std::string::npos);
}

}  // namespace
}  // namespace tokenmoduletest
