// tokensim as test scripts use it: its spellings, its messages and exit status on bad input.
#include "tests/tokenmodule/ModuleFixture.h"
#include "tests/tokenmodule/TestCrypto.h"

#include <fstream>

namespace tokenmoduletest {
namespace {

// Each test has a store of its own, so tokens made in one test never show up in another.
class TokenSimTest : public ::testing::Test {
protected:
    CommandResult run(const std::vector<std::string>& args) { return tokensim(store_, args); }
    // The assertion returns from this helper only: after a failure the calling test is marked
    // failed but goes on with its next line.
    void succeed(const std::vector<std::string>& args) {
        const CommandResult result = run(args);
        ASSERT_EQ(result.status, 0) << result.output;
    }

    TempStore store_;
};

TEST_F(TokenSimTest, EveryCommandHasHelp) {
    for (const char* command :
         {"create", "insert", "remove", "list", "import", "tries", "delete", "faults"}) {
        const CommandResult result = run({command, "--help"});
        EXPECT_EQ(result.status, 0) << command;
        // Searching backwards from position 0 can match only at the start, so the help must begin
        // with the usage line of that command.
        EXPECT_EQ(result.output.rfind(std::string("usage: tokensim ") + command, 0), 0u)
            << result.output;
    }
    EXPECT_EQ(run({"--help"}).status, 0);
}

// One command line with the exit status it must give and a text its output must contain. In the
// table below, status 2 stands for a command line that is itself malformed, such as an unknown
// option, and status 1 for a well-formed one that is refused.
struct BadCall {
    std::vector<std::string> args;
    int status;
    const char* message;
};

// The rows rely on this state: TOKEN0001 sits in reader 1 and TOKEN0002 in no reader. Every row
// must fail, so none is meant to change the state for those after it.
TEST_F(TokenSimTest, BadInputGetsAClearMessageAndAFailingStatus) {
    succeed({"create", "TOKEN0001", "--label", "One", "--pin", "1234", "--so-pin", "12345678"});
    succeed({"create", "TOKEN0002", "--label", "Two", "--pin", "1234", "--so-pin", "12345678"});
    succeed({"insert", "TOKEN0001", "--reader", "1"});
    const std::string oversized = (store_.path() / "oversized.pem").string();
    // The temporary stream closes at the end of the statement, so the header is on disk before the
    // file is resized to 1048577 bytes, one more than the import accepts.
    std::ofstream(oversized) << "-----BEGIN CERTIFICATE-----\n";
    std::filesystem::resize_file(oversized, 1024 * 1024 + 1);
    // Kept in a variable that outlives the table, because the rows hold only a pointer to its
    // text.
    const std::string labelRule = "a label is UTF-8 text of at most 32 bytes without control";
    // Several rows sit just past a limit: a serial of 17 characters where 16 are allowed, a label
    // of 33 bytes where 32 are, 0 tries where 1 is the least, reader 8 where 7 is the last. The
    // import with a line break in its label also names a missing file, and expecting the label
    // message fixes that the label is checked before the file is read.
    const BadCall calls[] = {
        {{}, 2, "usage: tokensim"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"create", "T1", "--label", "x", "--pin", "1234"}, 1, "needs --label, --pin and --so-pin"},
        {{"create", "../etc", "--label", "x", "--pin", "1234", "--so-pin", "1234"},
         1,
         "a serial is 1-16 letters"},
        {{"create", "TOOLONGSERIAL0001", "--label", "x", "--pin", "1234", "--so-pin", "1234"},
         1,
         "a serial is"},
        {{"create", "T1", "--label", "x", "--pin", "12", "--so-pin", "1234"},
         1,
         "PINs must have 4 to 16 characters"},
        {{"create", "T1", "--label", "x", "--pin", "1234", "--so-pin", "1234", "--tries", "0"},
         1,
         "--tries must be a whole number from 1 to 255"},
        {{"create", "T1", "--label", "x", "--pin", "1234", "--so-pin", "1234", "--min-pin", "9",
          "--max-pin", "8"},
         1,
         "--min-pin is larger than --max-pin"},
        {{"create", "T1", "--label", "x", "--pin", "1234", "--so-pin", "1234", "--hw-version",
          "one"},
         1,
         "--hw-version must look like 1.0"},
        {{"create", "TOKEN0001", "--label", "x", "--pin", "1234", "--so-pin", "1234"},
         1,
         "token TOKEN0001 exists already"},
        {{"create", "T1", "--label"}, 2, "option --label needs a value"},
        {{"create", "T1", "--label", "tab\there", "--pin", "1234", "--so-pin", "1234"},
         1,
         labelRule.c_str()},
        {{"create", "T1", "--label", "\xff\xfe", "--pin", "1234", "--so-pin", "1234"},
         1,
         labelRule.c_str()},
        {{"create", "T1", "--label", std::string(33, 'x'), "--pin", "1234", "--so-pin", "1234"},
         1,
         labelRule.c_str()},
        {{"create", "T1", "--colour", "red"}, 2, "unknown option --colour"},
        {{"insert", "NOSUCH"}, 1, "no token NOSUCH"},
        {{"insert", "TOKEN0001"}, 1, "token TOKEN0001 is in reader 1 already"},
        {{"insert", "TOKEN0002", "--reader", "1"}, 1, "reader 1 holds token TOKEN0001"},
        {{"insert", "TOKEN0002", "--reader", "8"},
         1,
         "--reader must be a whole number from 0 to 7"},
        {{"remove", "TOKEN0002"}, 1, "token TOKEN0002 is in no reader"},
        {{"import", "TOKEN0001"}, 1, "import needs --cert FILE"},
        {{"import", "TOKEN0001", "--cert", "/nonexistent.pem"}, 1, "cannot read /nonexistent.pem"},
        {{"import", "TOKEN0001", "--cert", "/dev/zero"}, 1, "/dev/zero is not a regular file"},
        {{"import", "TOKEN0001", "--cert", oversized}, 1, "is larger than 1048576 bytes"},
        {{"import", "TOKEN0001", "--cert", "/nonexistent.pem", "--label", "line\nbreak"},
         1,
         labelRule.c_str()},
        {{"tries", "TOKEN0001", "--user", "11"}, 1, "tries left cannot exceed the maximum"},
        {{"faults", "C_Login=5"}, 1, "bad fault rule \"C_Login=5\""},
        {{"delete", "NOSUCH"}, 1, "no token NOSUCH"},
        {{"remove"}, 2, "wrong number of arguments"},
    };
    for (const BadCall& call : calls) {
        const CommandResult result = run(call.args);
        // Expectations rather than assertions, so one bad row does not hide the rest. The message
        // is searched for anywhere in the output, which leaves the wording around it free.
        EXPECT_EQ(result.status, call.status) << result.output;
        EXPECT_NE(result.output.find(call.message), std::string::npos)
            << "expected \"" << call.message << "\" in: " << result.output;
    }
}

// Goes from refused imports to a full one, then to a label that must be shortened and a token that
// is too small. The listing is the evidence for what was stored.
TEST_F(TokenSimTest, ImportPlacesACertificateWithItsKeyPairInOneContainer) {
    succeed({"create", "TOKEN0001", "--label", "One", "--pin", "1234", "--so-pin", "12345678"});
    const Key key = makeRsaKey(1024);
    const Key otherKey = makeRsaKey(1024);
    const Bytes certificate = selfSignedCertificate(key.get(), "Fixture Holder");
    const auto certFile = store_.path() / "holder.pem";
    const auto keyFile = store_.path() / "holder.key";
    const auto otherFile = store_.path() / "other.key";
    // A null key or an empty certificate leaves that part out, so each file holds exactly one PEM
    // object.
    writePem(certFile, nullptr, certificate);
    writePem(keyFile, key.get(), {});
    writePem(otherFile, otherKey.get(), {});

    // Both files are valid on their own; only the pairing is wrong, because the key was generated
    // separately from the one in the certificate.
    CommandResult result = run({"import", "TOKEN0001", "--cert", certFile, "--key", otherFile});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("does not belong to the certificate"), std::string::npos);
    // A readable PEM file that holds only a private key must be told apart from one that cannot be
    // read.
    result = run({"import", "TOKEN0001", "--cert", keyFile});
    EXPECT_NE(result.output.find("holds no X.509 certificate"), std::string::npos);

    // No label is given, so the common name of the certificate must become the label. One import
    // has to yield three objects, certificate, public key and private key, that share this label
    // and the container.
    succeed({"import", "TOKEN0001", "--cert", certFile, "--key", keyFile, "--container", "fix-1"});
    const std::string listing = run({"list", "TOKEN0001"}).output;
    EXPECT_NE(listing.find("certificate, label \"Fixture Holder\", container \"fix-1\""),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("public key, RSA 1024, label \"Fixture Holder\", container \"fix-1\""),
              std::string::npos);
    EXPECT_NE(listing.find("private key, RSA 1024, label \"Fixture Holder\", container \"fix-1\""),
              std::string::npos);

    // A long common name becomes a label cut at a character boundary, never inside one.
    const std::string longName = std::string(31, 'A') + "\xE1\xBA\xA4";
    // The name has 31 letters and one character of three bytes, 34 bytes in all. A plain cut at 32
    // bytes would keep only the first byte of that character, so the label must end after the 31
    // letters.
    const auto longFile = store_.path() / "long.pem";
    writePem(longFile, nullptr, selfSignedCertificate(key.get(), longName));
    succeed({"import", "TOKEN0001", "--cert", longFile, "--container", "long"});
    EXPECT_NE(
        run({"list", "TOKEN0001"})
            .output.find("certificate, label \"" + std::string(31, 'A') + "\", container \"long\""),
        std::string::npos);

    // With 1024 bytes of memory the same certificate and key that fitted above must be refused.
    // The expected text stops before the size needed, which the test leaves open.
    succeed({"create", "TINY", "--label", "Tiny", "--pin", "1234", "--so-pin", "1234", "--memory",
             "1024"});
    result = run({"import", "TINY", "--cert", certFile, "--key", keyFile});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("token TINY has 1024 bytes free; the objects need"),
              std::string::npos)
        << result.output;
}

TEST_F(TokenSimTest, CountersAreSetAndShownAndDeleteTakesTheTokenOut) {
    succeed({"create", "TOKEN0001", "--label", "One", "--pin", "1234", "--so-pin", "12345678",
             "--tries", "5", "--so-tries", "3"});
    succeed({"insert", "TOKEN0001"});
    // Each pair is tries left over the maximum. Setting the tries left below must not move the
    // maximum: 5/5 becomes 0/5 and 3/3 becomes 1/3.
    EXPECT_EQ(run({"tries", "TOKEN0001"}).output, "user 5/5 so 3/3\n");
    EXPECT_EQ(run({"tries", "TOKEN0001", "--user", "0", "--so", "1"}).output, "user 0/5 so 1/3\n");
    // The token is still in a reader here, so deleting it must also empty reader 0, where the
    // insert without --reader has put it.
    succeed({"delete", "TOKEN0001"});
    const std::string listing = run({"list"}).output;
    EXPECT_NE(listing.find("  0: (empty)"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("TOKEN0001"), std::string::npos) << listing;
}

TEST_F(TokenSimTest, StoreComesFromTheEnvironmentWithoutStoreOption) {
    ::setenv("NORVANE_SIM_STORE", store_.path().c_str(), 1);
    // Calls the program directly instead of through run, which would hand it the store; the
    // variable set above is what must lead it there.
    const CommandResult result = runProgram(
        "tokensim", {"create", "ENVTOKEN", "--label", "Env", "--pin", "1234", "--so-pin", "1234"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(std::filesystem::exists(store_.path() / "tokens" / "ENVTOKEN"));
    // The mask keeps the nine read, write and execute bits, and the comparison is exact: the owner
    // has all three, group and others have none.
    EXPECT_EQ(std::filesystem::status(store_.path() / "tokens").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace tokenmoduletest
