#pragma once

#include "token/VendorExtension.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tokenmoduletest {

using Bytes = std::vector<unsigned char>;

// A store directory of its own for one test, removed afterwards.
class TempStore {
public:
    TempStore();
    ~TempStore();
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs a program of the build (TM_BINARY_DIR/bin/NAME) and waits for it.
CommandResult runProgram(const std::string& name, const std::vector<std::string>& args);
CommandResult tokensim(const TempStore& store, const std::vector<std::string>& args);

// The PKCS#11 function lists of the module, loaded by its bare name as the application does.
CK_FUNCTION_LIST* moduleFunctions();
E_AUX_FUNCTION_LIST* moduleExtension();

inline const char* const kSerial = "TOKEN0001";
inline const char* const kUserPin = "1234";
inline const char* const kSoPin = "87654321";

// A test against the module with a fresh store: NORVANE_SIM_STORE names it, no fault plan is
// set, and the module is finalised afterwards.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // tokensim create with the default serial, PINs and label plus extra options.
    void createToken(const std::vector<std::string>& extra = {}, const char* serial = kSerial);
    void insertToken(const char* serial = kSerial, int reader = -1);
    void removeToken(const char* serial = kSerial);
    // A token made and inserted, the module initialised.
    void startWithToken(const std::vector<std::string>& extra = {});

    CK_SESSION_HANDLE openSession(CK_SLOT_ID slot = 0, bool readWrite = true);
    CK_RV login(CK_SESSION_HANDLE session, const std::string& pin, CK_USER_TYPE user = CKU_USER);
    CK_RV setPin(CK_SESSION_HANDLE session, const std::string& oldPin, const std::string& newPin);
    CK_RV initPin(CK_SESSION_HANDLE session, const std::string& pin);
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> tmpl);
    // The value after a length query; nothing when the module refuses it.
    std::optional<Bytes> attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                   CK_ATTRIBUTE_TYPE type);
    CK_TOKEN_INFO tokenInfo(CK_SLOT_ID slot = 0);
    // Bytes 0-3 of the PIN status record.
    std::vector<int> pinStatus(CK_SLOT_ID slot = 0);

    TempStore store_;
    CK_FUNCTION_LIST* p11_ = nullptr;
    E_AUX_FUNCTION_LIST* aux_ = nullptr;
};

inline CK_UTF8CHAR_PTR pinBytes(const std::string& pin) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data()));
}

// Attribute helpers for templates.
inline CK_BBOOL kTrue = CK_TRUE;
inline CK_BBOOL kFalse = CK_FALSE;
template <typename T>
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, T& value) {
    return {type, &value, sizeof value};
}
inline CK_ATTRIBUTE attrBytes(CK_ATTRIBUTE_TYPE type, const std::string& text) {
    return {type, const_cast<char*>(text.data()), text.size()};
}
inline CK_ATTRIBUTE attrBytes(CK_ATTRIBUTE_TYPE type, const Bytes& bytes) {
    return {type, const_cast<unsigned char*>(bytes.data()), bytes.size()};
}

}  // namespace tokenmoduletest
