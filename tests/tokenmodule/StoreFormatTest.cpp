// The store's files: what is written reads back the same, and anything torn or altered is
// refused rather than half read.
#include "testbed/token-module/store/FaultPlan.h"
#include "testbed/token-module/store/SlotTable.h"
#include "testbed/token-module/store/Store.h"
#include "testbed/token-module/store/TokenRecord.h"
#include "tests/tokenmodule/ModuleFixture.h"

namespace tokenmoduletest {
namespace {

using simtoken::FaultPlan;
using simtoken::ObjectRecord;
using simtoken::SlotTable;
using simtoken::TokenRecord;

// Checks the store's text formats directly on the `simtoken` types, without loading the module.
// This sample token feeds the round trip, the damage loops and the store update test, so it holds
// values that a text format could easily lose. Files are tested in two layers: torn or altered
// text must fail, and text sealed with a valid check line must still fail when its fields make no
// sense. The remaining tests cover label rules, PIN counting, rewriting of unchanged files and
// fault plans.
TokenRecord sampleToken() {
    TokenRecord token;
    token.serial = "TOKEN0001";
    token.label = "Label with spaces";
    token.creationId = 77;
    token.hardwareVersion = {2, 1};
    token.userPin.maxTries = 5;
    token.userPin.set("1234");
    // Set after `set`, so that the token has 3 of its 5 tries left and the two numbers cannot be
    // swapped unnoticed.
    token.userPin.triesLeft = 3;
    token.soPin.set("87654321");
    ObjectRecord object;
    object.setNumber(CKA_CLASS, CKO_CERTIFICATE);
    object.setFlag(CKA_TOKEN, true);
    // The value contains a zero byte and a line feed, which would cut or split a line if bytes
    // were written as they are.
    object.set(CKA_VALUE, {0x30, 0x82, 0x00, 0x0a});
    object.set(CKA_CONTAINER_NAME, {'c', 'n', 't'});
    // An empty value is not the same as a missing attribute, and the round trip must keep the
    // difference.
    object.set(CKA_LABEL, {});
    // GoogleTest's ASSERT macros need a function that returns void, so this helper uses EXPECT.
    EXPECT_EQ(token.addObject(object), CKR_OK);
    return token;
}

TEST(StoreFormatTest, TokenReadsBackAsWritten) {
    const TokenRecord token = sampleToken();
    TokenRecord parsed;
    std::string error;
    ASSERT_TRUE(simtoken::parseToken(simtoken::formatToken(token), parsed, error)) << error;
    EXPECT_EQ(parsed, token);
}

TEST(StoreFormatTest, EveryTornOrAlteredTokenFileIsRefused) {
    const std::string text = simtoken::formatToken(sampleToken());
    TokenRecord parsed;
    std::string error;
    // Cuts the file at each length from 0 up to one byte short of the whole, so even losing the
    // last byte must be noticed.
    for (std::size_t size = 0; size < text.size(); ++size) {
        EXPECT_FALSE(simtoken::parseToken(text.substr(0, size), parsed, error)) << size;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string altered = text;
        // Flipping this bit turns the digit 0 into 4 or 1 into 5. Such a file still looks well
        // formed, so the check line has to catch it.
        altered[i] ^= 0x04;
        EXPECT_FALSE(simtoken::parseToken(altered, parsed, error)) << i;
    }
}

TEST(StoreFormatTest, SealedButMalformedTokenFilesAreRefused) {
    // In order: an unknown format version, a serial that would lead out of the folder, a label
    // that is not hexadecimal, a label whose second byte 01 is a control character, 11 tries left
    // out of 10, an object without its end line, and object number 5 where the next free number is
    // 2. The last four are otherwise filled in, so one wrong detail is enough.
    const char* bodies[] = {
        "norvane-sim-token 2\n",
        "norvane-sim-token 1\nserial ../x\n",
        "norvane-sim-token 1\nserial T1\nlabel zz\n",
        "norvane-sim-token 1\nserial T1\nlabel 4101\ncreation 1\nhardware 1.0\nfirmware 1.0\n"
        "pin-length 4 16\nmemory 100\nuser-pin - 10 10\nso-pin - 10 10\nnext-object 1\n",
        "norvane-sim-token 1\nserial T1\nlabel 41\ncreation 1\nhardware 1.0\nfirmware 1.0\n"
        "pin-length 4 16\nmemory 100\nuser-pin - 10 11\nso-pin - 10 10\nnext-object 1\n",
        "norvane-sim-token 1\nserial T1\nlabel 41\ncreation 1\nhardware 1.0\nfirmware 1.0\n"
        "pin-length 4 16\nmemory 100\nuser-pin - 10 10\nso-pin - 10 10\nnext-object 2\n"
        "object 1\nattribute 0000000000000000 00\n",
        "norvane-sim-token 1\nserial T1\nlabel 41\ncreation 1\nhardware 1.0\nfirmware 1.0\n"
        "pin-length 4 16\nmemory 100\nuser-pin - 10 10\nso-pin - 10 10\nnext-object 2\n"
        "object 5\nend\n",
    };
    for (const char* body : bodies) {
        TokenRecord parsed;
        std::string error;
        // Sealing gives the body a valid check line, so the refusal has to come from reading the
        // fields.
        EXPECT_FALSE(simtoken::parseToken(simtoken::sealText(body), parsed, error)) << body;
        EXPECT_FALSE(error.empty());
    }
}

TEST(StoreFormatTest, LabelsAreUtf8TextWithoutControlCharacters) {
    // The empty label is allowed, and 32 characters is the longest that passes.
    const std::string good[] = {"", "Test token", "Nguyễn Văn Á", "€ 𝄞", std::string(32, 'x')};
    for (const std::string& label : good) {
        EXPECT_TRUE(simtoken::isValidLabel(label)) << label;
    }
    // One character over the limit comes first. The nul case gives its length, 10, because a plain
    // C string would end at the zero. The byte sequences sit on the edges of UTF-8: c2 85 is
    // U+0085, c0 af spells 2f in two bytes, ed a0 80 is U+D800, and f4 90 80 80 is U+110000, one
    // past the last code point.
    const std::string bad[] = {
        std::string(33, 'x'),
        "tab\there",
        std::string("nul\0inside", 10),
        "delete\x7f",
        "next line \xc2\x85",  // a C1 control character
        "\xff",                // no UTF-8 byte
        "\x80",                // a continuation byte alone
        "\xe2\x82",            // a cut sequence
        "\xc0\xaf",            // an overlong '/'
        "\xed\xa0\x80",        // a surrogate
        "\xf4\x90\x80\x80",    // past U+10FFFF
    };
    for (const std::string& label : bad) {
        EXPECT_FALSE(simtoken::isValidLabel(label)) << label;
    }
}

TEST(StoreFormatTest, ReadersFileReadsBackAndRefusesDamage) {
    SlotTable table;
    table.readers.resize(3);
    // Readers 0 and 1 stay empty, so the round trip also shows that a token keeps its position
    // behind empty readers.
    table.readers[2] = {"TOKEN0002", 9};
    table.lastInsertion = 9;
    const std::string text = table.format();
    SlotTable parsed;
    std::string error;
    ASSERT_TRUE(SlotTable::parse(text, parsed, error)) << error;
    EXPECT_EQ(parsed.readers, table.readers);
    EXPECT_EQ(parsed.readerOf("TOKEN0002"), 2);
    for (std::size_t size = 0; size < text.size(); ++size) {
        EXPECT_FALSE(SlotTable::parse(text.substr(0, size), parsed, error)) << size;
    }
    // The check line is valid here. The serial is what must be refused, since it names a file in
    // the tokens folder and this one would point outside it.
    EXPECT_FALSE(SlotTable::parse(simtoken::sealText("norvane-sim-readers 1\nlast-insertion 1\n"
                                                     "reader 0 ../../etc 1\n"),
                                  parsed, error));
}

TEST(StoreFormatTest, PinCheckSpendsAndRestoresTries) {
    simtoken::PinState pin;
    pin.maxTries = 2;
    // Setting the PIN starts the counter at the maximum of 2, as the first wrong check shows by
    // leaving 1.
    pin.set("1234");
    EXPECT_EQ(pin.check("1235"), CKR_PIN_INCORRECT);
    EXPECT_EQ(pin.triesLeft, 1u);
    EXPECT_EQ(pin.check("1234"), CKR_OK);
    EXPECT_EQ(pin.triesLeft, 2u);
    // An empty PIN and one with an extra digit each spend a try, from 2 to 1 to 0. After that the
    // right PIN is answered as locked.
    EXPECT_EQ(pin.check(""), CKR_PIN_INCORRECT);
    EXPECT_EQ(pin.check("12345"), CKR_PIN_INCORRECT);
    EXPECT_EQ(pin.check("1234"), CKR_PIN_LOCKED);
    // `rfind` with position 0 can match at the very start only, so this tests the prefix of the
    // stored hash.
    EXPECT_EQ(pin.hash.rfind("pbkdf2-sha256:", 0), 0u);
}

TEST(StoreFormatTest, UnchangedTokenIsNotWrittenAgain) {
    TempStore dir;
    simtoken::Store store(dir.path());
    std::string error;
    ASSERT_TRUE(store.createToken(sampleToken(), error)) << error;
    const auto before = simtoken::identityOf(store.tokenFile("TOKEN0001"));
    // The callback changes nothing, so the file must keep its identity: an update that makes no
    // difference does not replace it.
    EXPECT_EQ(store.updateToken(
                  "TOKEN0001", [](TokenRecord&) { return CKR_OK; }, nullptr, error),
              CKR_OK);
    EXPECT_EQ(simtoken::identityOf(store.tokenFile("TOKEN0001")), before);
    EXPECT_EQ(store.updateToken(
                  "TOKEN0001",
                  [](TokenRecord& token) {
                      // The error returned here must not undo the change. A wrong PIN is refused
                      // and yet has to leave its spent try in the file, or the counter would never
                      // run down.
                      --token.userPin.triesLeft;
                      return static_cast<CK_RV>(CKR_PIN_INCORRECT);
                  },
                  nullptr, error),
              CKR_PIN_INCORRECT);
    EXPECT_NE(simtoken::identityOf(store.tokenFile("TOKEN0001")), before)
        << "a refused call still keeps its changes";
    // The serial exists already, and creating it again must not replace the stored token.
    EXPECT_FALSE(store.createToken(sampleToken(), error));
    EXPECT_EQ(store.updateToken(
                  "NOSUCH", [](TokenRecord&) { return CKR_OK; }, nullptr, error),
              CKR_TOKEN_NOT_PRESENT);
}

// A rule text, the function to call and what each call in turn should get. An answer of 0 stands
// for no answer, so a rule that answers CKR_OK could not be told apart in this table.
struct PlanCase {
    const char* plan;
    const char* function;
    std::vector<std::pair<unsigned, CK_RV>> calls;  // delay, answer (0: none) per call
};

TEST(StoreFormatTest, FaultPlansCountCallsPerFunction) {
    // A call is picked by its number (2), a range (2-3), an open range (2+) or a star for each
    // call, and codes may be decimal or hexadecimal. Commas and line ends separate rules. Calls
    // are counted per function, so the C_Sign rule does not use up a C_Login call. Where two rules
    // cover a call the earlier one wins: with 1=6 and 1-2=7, call 1 gets 6 and call 2 gets 7.
    const PlanCase cases[] = {
        {"C_Login:2=0xA0", "C_Login", {{0, 0}, {0, 0xA0}, {0, 0}}},
        {"C_Login:2-3=48", "C_Login", {{0, 0}, {0, 48}, {0, 48}, {0, 0}}},
        {"C_Login:2+=5", "C_Login", {{0, 0}, {0, 5}, {0, 5}}},
        {"C_Login:*=delay20", "C_Login", {{20, 0}, {20, 0}}},
        {"C_Login:1=delay20+0x30", "C_Login", {{20, 0x30}, {0, 0}}},
        {" # comment only\nC_Sign:1=6 , C_Login:1=7", "C_Login", {{0, 7}, {0, 0}}},
        {"C_Login:1=6,C_Login:1-2=7", "C_Login", {{0, 6}, {0, 7}, {0, 0}}},
        {"C_Sign:1=6", "C_Login", {{0, 0}}},
    };
    for (const PlanCase& c : cases) {
        // The plan holds the call counts, so each case needs a new one to start again at call 1.
        FaultPlan plan;
        std::string error;
        ASSERT_TRUE(FaultPlan::parse(c.plan, plan, error)) << c.plan << ": " << error;
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            const simtoken::FaultAction action = plan.onCall(c.function);
            EXPECT_EQ(action.delayMs, c.calls[i].first) << c.plan << " call " << i + 1;
            EXPECT_EQ(action.result.value_or(0), c.calls[i].second) << c.plan << " call " << i + 1;
        }
    }
    // Among these are an unknown function, call 0 although counting starts at 1, a range that runs
    // backwards, a code of 17 hexadecimal digits that does not fit into 64 bits, and a delay that
    // is too long.
    for (const char* bad :
         {"C_Login", "C_Login:1", "C_Login=5", "C_Nothing:1=5", "C_Login:0=5", "C_Login:3-2=5",
          "C_Login:x=5", "C_Login:1=delay", "C_Login:1=0x", "C_Login:1=0x123456789abcdef01",
          "C_Login:1=delay9999999", "C_Login:1=late"}) {
        FaultPlan plan;
        std::string error;
        EXPECT_FALSE(FaultPlan::parse(bad, plan, error)) << bad;
        EXPECT_NE(error.find("bad fault rule"), std::string::npos) << bad;
    }
}

}  // namespace
}  // namespace tokenmoduletest
